#include "app/service_config.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"

namespace korvane::app {
namespace {

using namespace std::chrono_literals;

Result<Config> Load(const std::string& yaml, config::Environment env = {}) {
  return config::LoadMultiple<Config>("korvane", config::MemoryFileSystem({{"k.yml", yaml}}),
                                      {"k.yml"}, config::EnvMapping{}, std::move(env));
}

TEST(ServiceConfig, ExampleFileSetsEverySection) {
  auto cfg = config::LoadMultiple<Config>("korvane", {}, {KORVANE_EXAMPLE_CONFIG},
                                          config::EnvMapping{}, config::Environment{});
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->logging.stdout_level, "info");
  ASSERT_EQ(cfg->logging.log_files.size(), 1u);
  EXPECT_EQ(cfg->logging.log_files[0].size_limit, 5);
  EXPECT_EQ(cfg->service.port, 8080);
  ASSERT_TRUE(cfg->chain_monitoring.has_value());
  EXPECT_EQ(cfg->chain_monitoring->flush_interval, 5s);
  EXPECT_EQ(cfg->chain_monitoring->aggregation_interval, 1min);
  ASSERT_TRUE(cfg->metrics.has_value());
  ASSERT_TRUE(cfg->metrics->prometheus.has_value());
  EXPECT_TRUE(cfg->metrics->prometheus->enabled);
  EXPECT_EQ(cfg->dhs.address, "127.0.0.1");
  EXPECT_EQ(cfg->dhs.timeout_in_seconds, 10);
  EXPECT_EQ(cfg->dhs.request_interval_in_seconds, 5);
  EXPECT_FALSE(cfg->out_endpoint.empty());
  EXPECT_NE(cfg->dhs_trdp.port, 0);
  EXPECT_NE(cfg->coce.port, 0);
  EXPECT_TRUE(Validate(*cfg, DHSStatusVersion::kV1).has_value());
  EXPECT_TRUE(Validate(*cfg, DHSStatusVersion::kV2).has_value());
}

TEST(ServiceConfig, MinimalFileLeavesTheRestZeroAndSectionsAbsent) {
  auto cfg = Load("service:\n  port: 8080\ncoce:\n  port: 17224\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->out_endpoint, "");
  EXPECT_EQ(cfg->dhs.timeout_in_seconds, 0);
  EXPECT_EQ(cfg->dhs.request_interval_in_seconds, 0);
  EXPECT_FALSE(cfg->chain_monitoring.has_value());
  EXPECT_FALSE(cfg->metrics.has_value());
}

TEST(ServiceConfig, LevelFilterAndSizeLimitAbsenceDiffersFromEmptyAndZero) {
  auto cfg = Load(
      "logging:\n  log_files:\n"
      "    - filename: a.log\n"
      "    - filename: b.log\n      level_filter: \"\"\n      size_limit_in_mb: 0\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  const auto& files = cfg->logging.log_files;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_FALSE(files[0].level_filter.has_value());
  EXPECT_FALSE(files[0].size_limit.has_value());
  EXPECT_EQ(files[1].level_filter, "");
  EXPECT_EQ(files[1].size_limit, 0);
}

TEST(ServiceConfig, EnvironmentOverridesAndFailsOnBadValues) {
  auto cfg = Load("service:\n  port: 8080\ndhs_trdp:\n  port: 1\n",
                  {{"KORVANE__SERVICE__PORT", "9000"},
                   {"KORVANE__DHS_TRDP__PORT", "17225"},
                   {"KORVANE__CHAINMONITORING__FLUSH_INTERVAL", "1m30s"}});
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->service.port, 9000);
  EXPECT_EQ(cfg->dhs_trdp.port, 17225);
  ASSERT_TRUE(cfg->chain_monitoring.has_value());
  EXPECT_EQ(cfg->chain_monitoring->flush_interval, 90s);

  EXPECT_FALSE(Load("service:\n  port: 8080\n", {{"KORVANE__SERVICE__PORT", "abc"}}).has_value());
  EXPECT_FALSE(Load("dhs:\n  port: 1\n", {{"KORVANE__DHS", "x"}}).has_value());
}

struct ValidateCase {
  const char* name;
  std::int64_t service_port, coce_port, trdp_port, timeout, interval;
  DHSStatusVersion version;
  const char* error;  // nullptr: valid
};

class ServiceValidate : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ServiceValidate, FirstFindingWins) {
  const auto& c = GetParam();
  Config cfg;
  cfg.service.port = c.service_port;
  cfg.coce.port = c.coce_port;
  cfg.dhs_trdp.port = c.trdp_port;
  cfg.dhs.timeout_in_seconds = c.timeout;
  cfg.dhs.request_interval_in_seconds = c.interval;
  auto result = Validate(cfg, c.version);
  if (c.error == nullptr) {
    EXPECT_TRUE(result.has_value()) << result.error().Text();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Text(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceValidate,
    ::testing::Values(
        ValidateCase{"V1Valid", 8080, 17224, 0, 10, 5, DHSStatusVersion::kV1, nullptr},
        ValidateCase{"V2IgnoresCoceAndPeriods", 8080, 0, 17225, 0, 0, DHSStatusVersion::kV2,
                     nullptr},
        ValidateCase{"NegativeUdpPortPasses", 8080, -1, 0, 1, 1, DHSStatusVersion::kV1, nullptr},
        ValidateCase{"ServicePortZero", 0, 17224, 17225, 10, 5, DHSStatusVersion::kV2,
                     "service port required"},
        ValidateCase{"ServicePortNegative", -1, 17224, 0, 10, 5, DHSStatusVersion::kV1,
                     "service port required"},
        ValidateCase{"CoceMissingEvenWithTrdp", 8080, 0, 17225, 10, 5, DHSStatusVersion::kV1,
                     "coce udp port required"},
        ValidateCase{"TrdpMissing", 8080, 17224, 0, 10, 5, DHSStatusVersion::kV2,
                     "dhs tdrp udp port required"},
        ValidateCase{"TimeoutZero", 8080, 17224, 0, 0, 5, DHSStatusVersion::kV1,
                     "dhs.timeout_in_seconds must be greater than zero, got 0"},
        ValidateCase{"IntervalNegative", 8080, 17224, 0, 10, -2, DHSStatusVersion::kV1,
                     "dhs.request_interval_in_seconds must be greater than zero, got -2"}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
}  // namespace korvane::app
