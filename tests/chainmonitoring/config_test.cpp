#include "chainmonitoring/config.hpp"

#include <gtest/gtest.h>

#include "chainmonitoring/detail/duration_text.hpp"
#include "chainmonitoring/spooler.hpp"
#include "temp_dir.hpp"

namespace korvane::chainmonitoring {
namespace {

using std::chrono::seconds;

TEST(ConfigValidate, Errors) {
  struct Case {
    std::optional<Config> config;
    const char* error;  // nullptr: valid
  };
  const Case cases[] = {
      {std::nullopt, "config cannot be nil"},
      {Config{}, "empty or invalid service name ''"},
      {Config{.service = "My Service"}, "empty or invalid service name 'My Service'"},
      {Config{.service = "k", .flush_interval = seconds(-5)},
       "invalid flush interval '-5s', must not be negative"},
      {Config{.service = "korvane"}, nullptr},
      {Config{.service = "Meter-A", .spool_file_name = "a/b", .aggregation_interval = seconds(-1)},
       nullptr},
  };
  for (const auto& c : cases) {
    const Status status = Validate(c.config);
    if (c.error == nullptr) {
      EXPECT_TRUE(status.has_value()) << status.error().text();
    } else {
      ASSERT_FALSE(status.has_value()) << c.error;
      EXPECT_EQ(status.error().text(), c.error);
    }
  }
}

TEST(DurationText, ReadsLikeConfigurationDurations) {
  using namespace std::chrono_literals;
  EXPECT_EQ(detail::durationText(0s), "0s");
  EXPECT_EQ(detail::durationText(5s), "5s");
  EXPECT_EQ(detail::durationText(1min), "1m0s");
  EXPECT_EQ(detail::durationText(1h), "1h0m0s");
  EXPECT_EQ(detail::durationText(90s + 500ms), "1m30.5s");
  EXPECT_EQ(detail::durationText(250ms), "250ms");
  EXPECT_EQ(detail::durationText(1500us), "1.5ms");
  EXPECT_EQ(detail::durationText(-5s), "-5s");
  EXPECT_EQ(detail::durationText(42ns), "42ns");
}

class SpoolerConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    spooler.SetEnvironment({.default_spool_directory = "/nonexistent/default/spool"});
  }
  Store store;
  Spooler spooler{store};
  testing::TempDir dir;
};

TEST_F(SpoolerConfig, DefaultsBeforeConfigure) {
  EXPECT_FALSE(spooler.IsConfigured());
  EXPECT_EQ(spooler.GetService(), "{{.Service}}");
  EXPECT_EQ(spooler.GetAggregationInterval(), std::chrono::minutes(1));
  EXPECT_EQ(spooler.GetFlushInterval(), seconds(5));
}

TEST_F(SpoolerConfig, FailedConfigureKeepsThePreviousConfiguration) {
  ASSERT_TRUE(spooler.Configure(Config{.service = "korvane"}).has_value());
  auto bad = spooler.Configure(Config{.service = "My Service"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "empty or invalid service name 'My Service'");
  EXPECT_FALSE(spooler.Configure(std::nullopt).has_value());
  EXPECT_TRUE(spooler.IsConfigured());
  EXPECT_EQ(spooler.GetService(), "korvane");
}

TEST_F(SpoolerConfig, DerivedValues) {
  struct Case {
    Config config;
    std::string metricsPath;
    std::string statsPath;
  };
  const std::string d = dir.str();
  const Case cases[] = {
      {Config{.service = "korvane"}, "/nonexistent/default/spool/korvane.txt",
       "/nonexistent/default/spool/korvane_stats.txt"},
      {Config{.service = "Meter-A", .spool_directory = d}, d + "/meter-a.txt",
       d + "/meter-a_stats.txt"},
      {Config{.service = "Meter-A", .spool_directory = d, .spool_file_name = "a/b"},
       d + "/meter-a.txt", d + "/meter-a_stats.txt"},
      {Config{.service = "k", .spool_directory = d + "/", .spool_file_name = "Spool.x"},
       d + "/Spool.x.txt", d + "/Spool.x_stats.txt"},
      {Config{.service = "k", .spool_directory = d + "/missing"},
       "/nonexistent/default/spool/k.txt", "/nonexistent/default/spool/k_stats.txt"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(spooler.Configure(c.config).has_value());
    EXPECT_EQ(spooler.GetMetricsSpoolFilePath(), c.metricsPath);
    EXPECT_EQ(spooler.GetStatsSpoolFilePath(), c.statsPath);
    EXPECT_EQ(spooler.GetService(), c.config.service);
  }
}

TEST_F(SpoolerConfig, IntervalsAndTheRealDefaultDirectory) {
  ASSERT_TRUE(spooler
                  .Configure(Config{.service = "k",
                                    .flush_interval = std::chrono::milliseconds(250),
                                    .aggregation_interval = seconds(30)})
                  .has_value());
  EXPECT_EQ(spooler.GetFlushInterval(), std::chrono::milliseconds(250));
  EXPECT_EQ(spooler.GetAggregationInterval(), seconds(30));

  Store other;
  Spooler real(other);
  ASSERT_TRUE(real.Configure(Config{.service = "korvane", .spool_directory = dir.str() + "/no"})
                  .has_value());
  EXPECT_EQ(real.GetSpoolDirectory(), "/var/lib/check_mk_agent/spool");
  EXPECT_EQ(real.GetMetricsSpoolFilePath(), "/var/lib/check_mk_agent/spool/korvane.txt");
}

}  // namespace
}  // namespace korvane::chainmonitoring
