#include "app/service_config.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"

namespace korvane::app {
namespace {

using namespace std::chrono_literals;

Result<Config> load(const std::string& yaml, config::Environment env = {}) {
  return config::LoadMultiple<Config>("korvane", config::memory_file_system({{"k.yml", yaml}}),
                                      {"k.yml"}, config::EnvMapping{}, std::move(env));
}

TEST(ServiceConfig, ExampleFileSetsEverySection) {
  auto cfg = config::LoadMultiple<Config>("korvane", {}, {KORVANE_EXAMPLE_CONFIG},
                                          config::EnvMapping{}, config::Environment{});
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  EXPECT_EQ(cfg->LoggingConfig.stdout_level, "info");
  ASSERT_EQ(cfg->LoggingConfig.log_files.size(), 1u);
  EXPECT_EQ(cfg->LoggingConfig.log_files[0].size_limit, 5);
  EXPECT_EQ(cfg->Service.Port, 8080);
  ASSERT_TRUE(cfg->ChainMonitoringConfig.has_value());
  EXPECT_EQ(cfg->ChainMonitoringConfig->flush_interval, 5s);
  EXPECT_EQ(cfg->ChainMonitoringConfig->aggregation_interval, 1min);
  ASSERT_TRUE(cfg->Metrics.has_value());
  ASSERT_TRUE(cfg->Metrics->Prometheus.has_value());
  EXPECT_TRUE(cfg->Metrics->Prometheus->Enabled);
  EXPECT_EQ(cfg->DHS.DhsAddress, "127.0.0.1");
  EXPECT_EQ(cfg->DHS.Timeout, 10);
  EXPECT_EQ(cfg->DHS.RequestInterval, 5);
  EXPECT_FALSE(cfg->Endpoint.empty());
  EXPECT_NE(cfg->DHSTRDP.Port, 0);
  EXPECT_NE(cfg->CoCe.CoCePort, 0);
  EXPECT_TRUE(Validate(*cfg, "v1").has_value());
  EXPECT_TRUE(Validate(*cfg, "v2").has_value());
}

TEST(ServiceConfig, MinimalFileLeavesTheRestZeroAndSectionsAbsent) {
  auto cfg = load("service:\n  port: 8080\ncoce:\n  port: 17224\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  EXPECT_EQ(cfg->Endpoint, "");
  EXPECT_EQ(cfg->DHS.Timeout, 0);
  EXPECT_EQ(cfg->DHS.RequestInterval, 0);
  EXPECT_FALSE(cfg->ChainMonitoringConfig.has_value());
  EXPECT_FALSE(cfg->Metrics.has_value());
}

TEST(ServiceConfig, LevelFilterAndSizeLimitAbsenceDiffersFromEmptyAndZero) {
  auto cfg = load(
      "logging:\n  log_files:\n"
      "    - filename: a.log\n"
      "    - filename: b.log\n      level_filter: \"\"\n      size_limit_in_mb: 0\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  const auto& files = cfg->LoggingConfig.log_files;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_FALSE(files[0].level_filter.has_value());
  EXPECT_FALSE(files[0].size_limit.has_value());
  EXPECT_EQ(files[1].level_filter, "");
  EXPECT_EQ(files[1].size_limit, 0);
}

TEST(ServiceConfig, EnvironmentOverridesAndFailsOnBadValues) {
  auto cfg = load("service:\n  port: 8080\ndhs_trdp:\n  port: 1\n",
                  {{"KORVANE__SERVICE__PORT", "9000"}, {"KORVANE__DHS_TRDP__PORT", "17225"},
                   {"KORVANE__CHAINMONITORING__FLUSH_INTERVAL", "1m30s"}});
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  EXPECT_EQ(cfg->Service.Port, 9000);
  EXPECT_EQ(cfg->DHSTRDP.Port, 17225);
  ASSERT_TRUE(cfg->ChainMonitoringConfig.has_value());
  EXPECT_EQ(cfg->ChainMonitoringConfig->flush_interval, 90s);

  EXPECT_FALSE(load("service:\n  port: 8080\n", {{"KORVANE__SERVICE__PORT", "abc"}}).has_value());
  EXPECT_FALSE(load("dhs:\n  port: 1\n", {{"KORVANE__DHS", "x"}}).has_value());
}

struct ValidateCase {
  const char* name;
  std::int64_t service_port, coce_port, trdp_port, timeout, interval;
  const char* version;
  const char* error;  // nullptr: valid
};

class ServiceValidate : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ServiceValidate, FirstFindingWins) {
  const auto& c = GetParam();
  Config cfg;
  cfg.Service.Port = c.service_port;
  cfg.CoCe.CoCePort = c.coce_port;
  cfg.DHSTRDP.Port = c.trdp_port;
  cfg.DHS.Timeout = c.timeout;
  cfg.DHS.RequestInterval = c.interval;
  auto result = Validate(cfg, c.version);
  if (c.error == nullptr) {
    EXPECT_TRUE(result.has_value()) << result.error().text();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceValidate,
    ::testing::Values(
        ValidateCase{"V1Valid", 8080, 17224, 0, 10, 5, "v1", nullptr},
        ValidateCase{"V2IgnoresCoceAndPeriods", 8080, 0, 17225, 0, 0, "v2", nullptr},
        ValidateCase{"NegativeUdpPortPasses", 8080, -1, 0, 1, 1, "v1", nullptr},
        ValidateCase{"ServicePortZero", 0, 17224, 17225, 10, 5, "v2", "service port required"},
        ValidateCase{"ServicePortNegative", -1, 17224, 0, 10, 5, "v1", "service port required"},
        ValidateCase{"CoceMissingEvenWithTrdp", 8080, 0, 17225, 10, 5, "v1",
                     "coce udp port required"},
        ValidateCase{"TrdpMissing", 8080, 17224, 0, 10, 5, "v2", "dhs tdrp udp port required"},
        ValidateCase{"TimeoutZero", 8080, 17224, 0, 0, 5, "v1",
                     "dhs.timeout_in_seconds must be greater than zero, got 0"},
        ValidateCase{"IntervalNegative", 8080, 17224, 0, 10, -2, "v1",
                     "dhs.request_interval_in_seconds must be greater than zero, got -2"}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
}  // namespace korvane::app
