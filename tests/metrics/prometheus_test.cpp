#include "metrics/detail/prometheus.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace korvane::metrics::detail {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Collect(const Collector& c) {
  std::vector<FamilyText> families;
  c.Collect(families);
  std::string out;
  for (const auto& f : families) out += f.text;
  return out;
}

TEST(FormatFloat, WritesNumbersAsGoDoes) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {0.005, "0.005"},
      {2.5, "2.5"},
      {10, "10"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456.5, "123456.5"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {12345678901234567890.0, "1.2345678901234567e+19"},
      {1e100, "1e+100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatFloat(value), text) << value;
}

TEST(Names, FollowThePrometheusRules) {
  EXPECT_TRUE(IsValidMetricName("udp_send_count"));
  EXPECT_TRUE(IsValidMetricName("a:b_1"));
  EXPECT_FALSE(IsValidMetricName("1abc"));
  EXPECT_FALSE(IsValidMetricName("a-b"));
  EXPECT_FALSE(IsValidMetricName(""));
  EXPECT_TRUE(IsValidLabelName("frame_name"));
  EXPECT_FALSE(IsValidLabelName("__reserved"));
  EXPECT_FALSE(IsValidLabelName("a:b"));
  EXPECT_FALSE(MakeCounterVec("x", "h", {"ok", "bad-label"}).has_value());
  EXPECT_FALSE(MakeCounterVec("x", "h", {"a", "a"}).has_value());
  EXPECT_FALSE(MakeHistogramVec("x", "h", {"le"}, DefaultBuckets()).has_value());
  EXPECT_FALSE(MakeHistogramVec("x", "h", {}, {1, 1}).has_value());
}

TEST(CounterVec, WritesHelpTypeAndSamplesSortedByLabelName) {
  auto vec = MakeCounterVec("udp_send_count", "The total.\nSecond \\ line.",
                            {"device", "address", "frame_name", "result"});
  ASSERT_TRUE(vec.has_value());
  CounterVec& v = **vec;
  v.With({"DHS", "10.0.0.2:5", "MD03-0A", "success"})->Inc();
  v.With({"DHS", "10.0.0.2:5", "MD03-0A", "success"})->Add(2);
  v.With({"DHS", "10.0.0.1:5", "MD03-0A", "error"})->Inc();
  v.With({"DHS", "10.0.0.1:5", "MD03-0A", "error"})->Add(-5);  // counters never go down
  EXPECT_EQ(Collect(v),
            "# HELP udp_send_count The total.\\nSecond \\\\ line.\n"
            "# TYPE udp_send_count counter\n"
            "udp_send_count{address=\"10.0.0.1:5\",device=\"DHS\",frame_name=\"MD03-0A\","
            "result=\"error\"} 1\n"
            "udp_send_count{address=\"10.0.0.2:5\",device=\"DHS\",frame_name=\"MD03-0A\","
            "result=\"success\"} 3\n");
}

TEST(CounterVec, EscapesLabelValues) {
  auto vec = MakeCounterVec("c", "h", {"v"});
  (*vec)->With({"a\\b\"c\nd"})->Inc();
  EXPECT_THAT(Collect(**vec), HasSubstr("c{v=\"a\\\\b\\\"c\\nd\"} 1\n"));
}

TEST(CounterVec, WithoutChildrenWritesNothingAndRefusesWrongLabelCounts) {
  auto vec = MakeCounterVec("c", "h", {"a", "b"});
  EXPECT_EQ(Collect(**vec), "");
  EXPECT_EQ((*vec)->With({"only one"}), nullptr);
  EXPECT_EQ((*vec)->With({"1", "2", "3"}), nullptr);
  EXPECT_EQ(Collect(**vec), "");
  EXPECT_EQ((*vec)->Find({"1", "2"}), nullptr);
}

TEST(GaugeVec, WritesAnUnlabelledSampleWithoutBraces) {
  auto vec = MakeGaugeVec("g", "A gauge.", {});
  (*vec)->With({})->Set(2.5);
  EXPECT_EQ(Collect(**vec), "# HELP g A gauge.\n# TYPE g gauge\ng 2.5\n");
}

TEST(HistogramVec, WritesCumulativeBucketsSumAndCount) {
  auto vec = MakeHistogramVec("h_seconds", "Durations.", {"path"}, DefaultBuckets());
  ASSERT_TRUE(vec.has_value());
  HistogramChild* h = (*vec)->With({"/x"});
  h->Observe(0.005);  // an upper bound is inclusive
  h->Observe(0.3);
  h->Observe(20);  // above every bound: only +Inf
  EXPECT_EQ(Collect(**vec),
            "# HELP h_seconds Durations.\n"
            "# TYPE h_seconds histogram\n"
            "h_seconds_bucket{path=\"/x\",le=\"0.005\"} 1\n"
            "h_seconds_bucket{path=\"/x\",le=\"0.01\"} 1\n"
            "h_seconds_bucket{path=\"/x\",le=\"0.025\"} 1\n"
            "h_seconds_bucket{path=\"/x\",le=\"0.05\"} 1\n"
            "h_seconds_bucket{path=\"/x\",le=\"0.1\"} 1\n"
            "h_seconds_bucket{path=\"/x\",le=\"0.25\"} 1\n"
            "h_seconds_bucket{path=\"/x\",le=\"0.5\"} 2\n"
            "h_seconds_bucket{path=\"/x\",le=\"1\"} 2\n"
            "h_seconds_bucket{path=\"/x\",le=\"2.5\"} 2\n"
            "h_seconds_bucket{path=\"/x\",le=\"5\"} 2\n"
            "h_seconds_bucket{path=\"/x\",le=\"10\"} 2\n"
            "h_seconds_bucket{path=\"/x\",le=\"+Inf\"} 3\n"
            "h_seconds_sum{path=\"/x\"} 20.305\n"
            "h_seconds_count{path=\"/x\"} 3\n");
}

TEST(HistogramVec, UnlabelledBucketsCarryOnlyLe) {
  auto vec = MakeHistogramVec("h", "x", {}, {1});
  (*vec)->With({})->Observe(0.5);
  EXPECT_EQ(Collect(**vec),
            "# HELP h x\n# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_bucket{le=\"+Inf\"} 1\n"
            "h_sum 0.5\nh_count 1\n");
}

TEST(Registry, SortsFamiliesByNameAndRefusesTakenNames) {
  Registry registry;
  auto b = MakeCounterVec("b_total", "b", {"x"});
  auto a = MakeGaugeVec("a_value", "a", {"x"});
  auto empty = MakeCounterVec("c_total", "c", {"x"});
  ASSERT_TRUE(registry.Register(*b));
  ASSERT_TRUE(registry.Register({*a, *empty}));
  (*b)->With({"1"})->Inc();
  (*a)->With({"1"})->Set(7);
  EXPECT_EQ(registry.Expose(),
            "# HELP a_value a\n# TYPE a_value gauge\na_value{x=\"1\"} 7\n"
            "# HELP b_total b\n# TYPE b_total counter\nb_total{x=\"1\"} 1\n");

  // An empty vector still holds its name.
  auto again = MakeCounterVec("c_total", "other", {});
  auto fresh = MakeCounterVec("d_total", "d", {});
  auto st = registry.Register({*fresh, *again});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "duplicate metrics collector registration attempted: c_total");
  // All or none: d_total was not taken either.
  EXPECT_TRUE(registry.Register(*fresh));
}

TEST(Registry, DefaultHoldsTheProcessSeries) {
  const std::string text = Registry::Default().Expose();
  for (const char* line :
       {"# TYPE process_cpu_seconds_total counter\n", "# TYPE process_open_fds gauge\n",
        "# TYPE process_max_fds gauge\n", "# TYPE process_virtual_memory_bytes gauge\n",
        "# TYPE process_resident_memory_bytes gauge\n", "# TYPE process_start_time_seconds gauge\n",
        "# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.\n",
        "# HELP process_start_time_seconds Start time of the process since unix epoch in "
        "seconds.\n"}) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  EXPECT_THAT(text, Not(HasSubstr("process_open_fds 0\n")));
  // Started after 2001 and not in the future.
  const auto pos = text.find("\nprocess_start_time_seconds ");
  ASSERT_NE(pos, std::string::npos);
  const double start = std::stod(text.substr(pos + 28));
  EXPECT_GT(start, 1e9);
  EXPECT_LE(start, static_cast<double>(std::time(nullptr)) + 1);
}

TEST(Vec, CountsExactlyUnderConcurrentUse) {
  auto vec = MakeCounterVec("c", "h", {"worker", "kind"});
  auto hist = MakeHistogramVec("h", "h", {"kind"}, DefaultBuckets());
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string me = std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        (*vec)->With({"shared", "x"})->Inc();
        (*vec)->With({me, i % 2 ? "odd" : "even"})->Inc();
        (*hist)->With({"x"})->Observe(0.01);
        if (i % 1000 == 0) (void)Collect(**vec);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ((*vec)->Find({"shared", "x"})->Value(), kThreads * kRounds);
  EXPECT_EQ((*vec)->Find({"2", "odd"})->Value(), kRounds / 2);
  EXPECT_EQ((*hist)->Find({"x"})->Read().count, static_cast<std::uint64_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace korvane::metrics::detail
