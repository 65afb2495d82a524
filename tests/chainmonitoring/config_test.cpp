/*
 * Covers the validation of a configuration, the text form of durations, and the service name,
 * intervals and file paths that a Spooler derives from its Config. The Spooler tests work on a
 * Store of their own and replace the default directory through SetEnvironment, so the expected
 * paths do not depend on the machine. Configure validates first and replaces the settings only on
 * success, which lets one Spooler be configured repeatedly.
 */
#include "chainmonitoring/config.hpp"

#include <gtest/gtest.h>

#include "chainmonitoring/spooler.hpp"
#include "common/duration.hpp"
#include "temp_dir.hpp"

namespace korvane::chainmonitoring {
namespace {

using std::chrono::seconds;

// The last row is valid on purpose: a file name with a slash and a negative aggregation interval
// pass, while a negative flush interval is refused. The unusable file name is dealt with later,
// when the path is derived.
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
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // status that holds a value.
      EXPECT_TRUE(status.has_value()) << status.error().Text();
    } else {
      ASSERT_FALSE(status.has_value()) << c.error;
      EXPECT_EQ(status.error().Text(), c.error);
    }
  }
}

// From one second upwards the smaller units are written even when zero, so an hour reads "1h0m0s";
// below a second the largest fitting unit is used. Fractions stay with the last unit: 90.5 s is
// one minute and 30.5 s, hence "1m30.5s".
TEST(FormatDuration, ReadsLikeConfigurationDurations) {
  using namespace std::chrono_literals;
  EXPECT_EQ(FormatDuration(0s), "0s");
  EXPECT_EQ(FormatDuration(5s), "5s");
  EXPECT_EQ(FormatDuration(1min), "1m0s");
  EXPECT_EQ(FormatDuration(1h), "1h0m0s");
  EXPECT_EQ(FormatDuration(90s + 500ms), "1m30.5s");
  EXPECT_EQ(FormatDuration(250ms), "250ms");
  EXPECT_EQ(FormatDuration(1500us), "1.5ms");
  EXPECT_EQ(FormatDuration(-5s), "-5s");
  EXPECT_EQ(FormatDuration(42ns), "42ns");
}

class SpoolerConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory that does not exist can be told apart from dir_ in the results and shows that
    // the default is taken without a check for its existence.
    spooler_.SetEnvironment({.default_spool_directory = "/nonexistent/default/spool"});
  }
  // The Spooler is built on a reference to the Store, so the Store has to be declared first: it is
  // then constructed earlier and destroyed later.
  Store store_;
  Spooler spooler_{store_};
  testing::TempDir dir_;
};

TEST_F(SpoolerConfig, DefaultsBeforeConfigure) {
  EXPECT_FALSE(spooler_.IsConfigured());
  EXPECT_EQ(spooler_.GetService(), "{{.Service}}");
  EXPECT_EQ(spooler_.GetAggregationInterval(), std::chrono::minutes(1));
  EXPECT_EQ(spooler_.GetFlushInterval(), seconds(5));
}

TEST_F(SpoolerConfig, FailedConfigureKeepsThePreviousConfiguration) {
  ASSERT_TRUE(spooler_.Configure(Config{.service = "korvane"}).has_value());
  auto bad = spooler_.Configure(Config{.service = "My Service"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "empty or invalid service name 'My Service'");
  // An absent configuration is refused like a bad one and does not clear the service set before.
  EXPECT_FALSE(spooler_.Configure(std::nullopt).has_value());
  EXPECT_TRUE(spooler_.IsConfigured());
  EXPECT_EQ(spooler_.GetService(), "korvane");
}

// A name derived from the service is put in lower case ("Meter-A" gives "meter-a.txt"), while an
// explicit file name keeps its case and its dot ("Spool.x" gives "Spool.x.txt"). A file name
// containing a slash is ignored in favour of the service, a trailing slash on the directory is not
// doubled, and a missing directory leads to the default one.
TEST_F(SpoolerConfig, DerivedValues) {
  struct Case {
    Config config;
    std::string metrics_path;
    std::string stats_path;
  };
  const std::string d = dir_.Str();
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
  // The same Spooler goes through the rows in turn, so nothing may survive from the previous one:
  // after "Spool.x" the last row must be back at "k.txt".
  for (const auto& c : cases) {
    ASSERT_TRUE(spooler_.Configure(c.config).has_value());
    EXPECT_EQ(spooler_.GetMetricsSpoolFilePath(), c.metrics_path);
    EXPECT_EQ(spooler_.GetStatsSpoolFilePath(), c.stats_path);
    EXPECT_EQ(spooler_.GetService(), c.config.service);
  }
}

TEST_F(SpoolerConfig, IntervalsAndTheRealDefaultDirectory) {
  ASSERT_TRUE(spooler_
                  .Configure(Config{.service = "k",
                                    .flush_interval = std::chrono::milliseconds(250),
                                    .aggregation_interval = seconds(30)})
                  .has_value());
  EXPECT_EQ(spooler_.GetFlushInterval(), std::chrono::milliseconds(250));
  EXPECT_EQ(spooler_.GetAggregationInterval(), seconds(30));

  Store other;
  // Without SetEnvironment the built-in directory applies. Only paths are asked for, so it need
  // not exist where the test runs.
  Spooler real(other);
  ASSERT_TRUE(real.Configure(Config{.service = "korvane", .spool_directory = dir_.Str() + "/no"})
                  .has_value());
  EXPECT_EQ(real.GetSpoolDirectory(), "/var/lib/check_mk_agent/spool");
  EXPECT_EQ(real.GetMetricsSpoolFilePath(), "/var/lib/check_mk_agent/spool/korvane.txt");
}

}  // namespace
}  // namespace korvane::chainmonitoring
