#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <stop_token>
#include <string>

#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/testing.hpp"
#include "metrics/config.hpp"
#include "metrics/counter.hpp"
#include "metrics/detail/registry.hpp"
#include "metrics/metrics.hpp"
#include "metrics/testing.hpp"
#include "support/scoped_env.hpp"
#include "support/time_scale.hpp"

namespace korvane::metrics {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::chrono::system_clock::time_point At(int y, unsigned mo, unsigned d, int h, int mi, int s,
                                         int ms = 0) {
  using namespace std::chrono;
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
         milliseconds(ms);
}

TEST(FormatRFC3339, DropsFractionsAndWritesTheOffset) {
  EXPECT_EQ(FormatRFC3339(At(2024, 3, 5, 11, 11, 1, 750), 0s), "2024-03-05T11:11:01Z");
  EXPECT_EQ(FormatRFC3339(At(2024, 3, 5, 11, 11, 1, 750), 1h), "2024-03-05T12:11:01+01:00");
  EXPECT_EQ(FormatRFC3339(At(2024, 1, 1, 2, 0, 0), -5h - 30min), "2023-12-31T20:30:00-05:30");
  EXPECT_EQ(FormatRFC3339(At(1969, 12, 31, 23, 59, 59, 500), 0s), "1969-12-31T23:59:59Z");
}

TEST(BuildInfoConfig, NewBuildInfoConfigIsEnabled) {
  const auto start = At(2024, 3, 5, 11, 11, 1);
  const BuildInfoConfig c = NewBuildInfoConfig("korvane", "1.2.3", "Tue  Mar 5", start);
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.app_name, "korvane");
  EXPECT_EQ(c.version, "1.2.3");
  EXPECT_EQ(c.build_date, "Tue  Mar 5");
  EXPECT_EQ(c.start_time, start);
}

// The offset of the local zone at the start, also past 2038-01-19, where a 32-bit time_t (armhf)
// ends.
TEST(BuildInfoConfig, StartTimeOffsetFollowsTheLocalZone) {
  testsupport::ScopedEnv env;
  env.Set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  ::tzset();
  const std::pair<std::chrono::system_clock::time_point, std::chrono::seconds> cases[] = {
      {At(2024, 3, 5, 11, 11, 1), 1h},
      {At(2024, 7, 5, 11, 11, 1), 2h},
      {At(2040, 7, 1, 12, 0, 0), 2h},
      {At(2040, 12, 1, 12, 0, 0), 1h},
  };
  for (const auto& [start, offset] : cases) {
    EXPECT_EQ(NewBuildInfoConfig("korvane", "1.2.3", "", start).start_time_utc_offset, offset)
        << FormatRFC3339(start, 0s);
  }
  env.Unset("TZ");
  ::tzset();
}

TEST(ToolchainVersion, NamesTheCompiler) {
#if defined(__GNUC__) && !defined(__clang__)
  EXPECT_THAT(ToolchainVersion(), StartsWith("g++ " __VERSION__));
#endif
  EXPECT_FALSE(ToolchainVersion().empty());
}

class BuildInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTesting();
    chainmonitoring::ResetForTesting();
  }
  void TearDown() override {
    stop_.request_stop();
    wg_.Wait();
    ResetForTesting();
  }

  BuildInfoConfig Build() const {
    BuildInfoConfig c = NewBuildInfoConfig("korvane", "1.2.3", "Tue  Mar  5 10:00:00 UTC 2024",
                                           At(2024, 3, 5, 11, 11, 1, 750));
    c.start_time_utc_offset = 0s;
    return c;
  }
  static Config Prometheus() { return Config{false, PrometheusConfig{9100, true}}; }

  std::stop_source stop_;
  WaitGroup wg_;
};

TEST_F(BuildInfoTest, GaugeIsSetOnePeriodAfterConfigure) {
  ASSERT_TRUE(Configure(stop_.get_token(), wg_, Prometheus(), Build(),
                        {.build_info_period = testsupport::Scaled(200ms)}));
  EXPECT_EQ(wg_.Count(), 1);  // still waiting: the period is long enough for an emulated run
  wg_.Wait();                 // the worker ends right after its one tick
  EXPECT_THAT(ExpositionText(),
              HasSubstr("# TYPE build_info gauge\nbuild_info{application_name=\"korvane\","
                        "build_date=\"Tue  Mar  5 10:00:00 UTC 2024\",start_time=\"2024-03-05T11:"
                        "11:01Z\",toolchain_version=\"" +
                        ToolchainVersion() + "\",version=\"1.2.3\"} 1\n"));
}

TEST_F(BuildInfoTest, WorkerEndsAtOnceOnStopWithoutSettingTheGauge) {
  ASSERT_TRUE(Configure(stop_.get_token(), wg_, Prometheus(), Build(), {.build_info_period = 1h}));
  EXPECT_EQ(wg_.Count(), 1);
  EXPECT_THAT(ExpositionText(), Not(HasSubstr("build_info")));
  const auto begin = std::chrono::steady_clock::now();
  stop_.request_stop();
  wg_.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_THAT(ExpositionText(), Not(HasSubstr("build_info")));
  // The vector was registered all the same.
  EXPECT_FALSE(CounterVec::New("build_info", "h", {}).has_value());
}

TEST_F(BuildInfoTest, NoGaugeAndNoWorkerWithoutEnabledBuildInfoOrPrometheus) {
  BuildInfoConfig disabled = Build();
  disabled.enabled = false;
  struct Case {
    const char* name;
    Config config;
    std::optional<BuildInfoConfig> build;
  };
  const std::vector<Case> cases = {
      {"absent", Prometheus(), std::nullopt},
      {"disabled", Prometheus(), disabled},
      {"prometheus off", Config{true, std::nullopt}, Build()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTesting();
    ASSERT_TRUE(Configure(stop_.get_token(), wg_, c.config, c.build, {.build_info_period = 1ms}));
    EXPECT_EQ(wg_.Count(), 0);
    prometheus::Registry probe;  // the name is free
    EXPECT_TRUE(detail::Registry::Default().Register({"build_info"}, probe).has_value());
    detail::Registry::Default().Unregister(probe);
  }
}

}  // namespace
}  // namespace korvane::metrics
