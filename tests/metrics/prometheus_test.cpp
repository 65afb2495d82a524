/*
 * Tests the layer that turns labelled series into Prometheus text: name rules, escaping, sorting,
 * histogram buckets and the registration of family names. A LabelledFamily finds or creates a
 * series for a list of label values, and a Registry writes the series of the prometheus::Registry
 * objects registered with it, along with its own process series. Names are claimed separately from
 * the families, so a name can be taken while nothing is written for it. Except for the check of
 * the default registry, tests build their own registries and can reuse short names. The last test
 * hammers shared series from several threads while scraping.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "metrics/detail/registry.hpp"

namespace korvane::metrics::detail {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A registry of the test's own, served through a Registry of the test's own.
struct Families {
  // Declared before the exposition that refers to it, so it is destroyed after it.
  prometheus::Registry registry;
  Registry exposition;
  std::string Expose() { return exposition.Expose(); }
  // Only the families of `registry`, without the process series.
  std::string Own() {
    // The loop relies on each line ending in a line feed. Without a last one, find would return
    // npos, and npos + 1 wraps to 0 and starts over.
    const std::string text = Expose();
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const auto end = text.find('\n', pos);
      // The + 1 keeps the line feed, so the kept lines can be joined unchanged.
      const std::string line = text.substr(pos, end - pos + 1);
      // Drops a line with this text anywhere in it, so a test's own names, help and label values
      // must not contain it.
      if (line.find("process_") == std::string::npos) out += line;
      pos = end + 1;
    }
    return out;
  }
  // Claims no names. The registry is still empty here and is read at each Expose, so families
  // added later appear as well.
  Families() { (void)exposition.Register({}, registry); }
};

TEST(Names, FollowThePrometheusRules) {
  EXPECT_TRUE(CheckMetricName("udp_send_count"));
  // A colon is allowed in a metric name but not in a label name, as the "a:b" case below shows.
  EXPECT_TRUE(CheckMetricName("a:b_1"));
  for (const char* bad : {"1abc", "a-b", ""}) EXPECT_FALSE(CheckMetricName(bad)) << bad;
  EXPECT_TRUE(CheckLabelNames("x", {"frame_name", "le"}, false));
  // Label names that begin with two underscores are reserved by Prometheus.
  EXPECT_FALSE(CheckLabelNames("x", {"__reserved"}, false));
  EXPECT_FALSE(CheckLabelNames("x", {"a:b"}, false));
  EXPECT_FALSE(CheckLabelNames("x", {"a", "a"}, false));
  // With the last argument true, "le" is refused: a histogram writes its bucket bound under that
  // label, and a second one would clash.
  EXPECT_FALSE(CheckLabelNames("x", {"le"}, true));
}

TEST(LabelledFamily, WritesHelpTypeAndSamplesSortedByLabelNameAndValue) {
  Families f;
  LabelledFamily<prometheus::Counter> v(
      AddCounterFamily(f.registry, "udp_send_count", "The total.\nSecond \\ line."),
      {"device", "address", "frame_name", "result"});
  // Created in an order that hashing would scramble.
  for (int i = 9; i >= 0; --i) {
    v.With({"DHS", "10.0.0." + std::to_string(i) + ":5", "MD03-0A", "success"})->Increment();
  }
  v.With({"DHS", "10.0.0.2:5", "MD03-0A", "success"})->Increment(2);
  // Shares its address with a "success" series, so the order of the two is decided by the later
  // label: "error" comes before "success".
  v.With({"DHS", "10.0.0.1:5", "MD03-0A", "error"})->Increment();
  // In the help text only line feed and backslash are escaped. The labels come out sorted by name
  // although they were declared with device first.
  std::string expected =
      "# HELP udp_send_count The total.\\nSecond \\\\ line.\n"
      "# TYPE udp_send_count counter\n"
      "udp_send_count{address=\"10.0.0.0:5\",device=\"DHS\",frame_name=\"MD03-0A\","
      "result=\"success\"} 1\n"
      "udp_send_count{address=\"10.0.0.1:5\",device=\"DHS\",frame_name=\"MD03-0A\","
      "result=\"error\"} 1\n";
  for (int i = 1; i <= 9; ++i) {
    expected += "udp_send_count{address=\"10.0.0." + std::to_string(i) +
                ":5\",device=\"DHS\",frame_name=\"MD03-0A\",result=\"success\"} " +
                (i == 2 ? "3" : "1") + "\n";
  }
  EXPECT_EQ(f.Own(), expected);
}

TEST(LabelledFamily, LabelValuesAreEscapedAndValidUTF8) {
  Families f;
  LabelledFamily<prometheus::Counter> v(AddCounterFamily(f.registry, "c", "h"), {"path"});
  // The lone byte \xff becomes U+FFFD, which is \xef\xbf\xbd in UTF-8; quote, line feed and
  // backslash are then escaped.
  v.With({"/api/\xff\"x\ny\\z"})->Increment();
  // The three bytes of the surrogate are replaced one by one, hence three replacement characters
  // in the output.
  v.With({"/caf\xc3\xa9\xed\xa0\x80"})->Increment();  // a surrogate is no valid UTF-8 either
  // Values are made valid before the series is looked up. Were it done only on output, two series
  // with identical labels would be written, which a scraper rejects; here they merge into one
  // count of 2.
  v.With({"/api/\xfe\"x\ny\\z"})->Increment();        // the same label once made valid
  const std::string text = f.Own();
  EXPECT_THAT(text, HasSubstr("c{path=\"/api/\xef\xbf\xbd\\\"x\\ny\\\\z\"} 2\n"));
  EXPECT_THAT(text, HasSubstr("c{path=\"/caf\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"} 1\n"));
  EXPECT_EQ(ValidUTF8("ok \xc3\xbc"), "ok \xc3\xbc");
  // A sequence cut off after its first byte also gives one replacement character.
  EXPECT_EQ(ValidUTF8("\xc3"), "\xef\xbf\xbd");
}

TEST(LabelledFamily, WithoutSeriesWritesNothingAndRefusesWrongLabelCounts) {
  Families f;
  LabelledFamily<prometheus::Counter> v(AddCounterFamily(f.registry, "c", "h"), {"a", "b"});
  EXPECT_EQ(f.Own(), "");
  // A wrong number of values returns null and creates nothing, so callers that cannot vouch for
  // the number must check the pointer.
  EXPECT_EQ(v.With({"only one"}), nullptr);
  EXPECT_EQ(v.With({"1", "2", "3"}), nullptr);
  EXPECT_EQ(f.Own(), "");
  // Find only looks, while With creates the missing series. The same values then give the same
  // pointer each time.
  EXPECT_EQ(v.Find({"1", "2"}), nullptr);
  EXPECT_EQ(v.With({"1", "2"}), v.With({"1", "2"}));
  EXPECT_NE(v.Find({"1", "2"}), nullptr);
}

TEST(LabelledFamily, GaugesAndHistograms) {
  Families f;
  LabelledFamily<prometheus::Gauge> g(AddGaugeFamily(f.registry, "g", "A gauge."), {});
  // A family without labels has exactly one series, reached with an empty list and written without
  // braces.
  g.With({})->Set(2.5);
  LabelledFamily<prometheus::Histogram> h(AddHistogramFamily(f.registry, "h_seconds", "Durations."),
                                          {"path"}, DefaultBuckets());
  h.With({"/x"})->Observe(0.005);  // an upper bound is inclusive
  h.With({"/x"})->Observe(0.3);
  h.With({"/x"})->Observe(20);  // above every bound: only +Inf
  const std::string text = f.Own();
  EXPECT_THAT(text, HasSubstr("# HELP g A gauge.\n# TYPE g gauge\ng 2.5\n"));
  EXPECT_THAT(text, HasSubstr("# HELP h_seconds Durations.\n# TYPE h_seconds histogram\n"));
  // Buckets are cumulative. 0.005 falls into the first; 0.3 misses 0.25 and enters at 0.5, which
  // raises the count from 1 to 2; 20 shows only in +Inf, which equals the total count of 3. The
  // sum is 0.005 + 0.3 + 20 = 20.305.
  for (const char* line :
       {"h_seconds_count{path=\"/x\"} 3\n", "h_seconds_sum{path=\"/x\"} 20.305\n",
        "h_seconds_bucket{path=\"/x\",le=\"0.005\"} 1\n",
        "h_seconds_bucket{path=\"/x\",le=\"0.25\"} 1\n",
        "h_seconds_bucket{path=\"/x\",le=\"0.5\"} 2\n",
        "h_seconds_bucket{path=\"/x\",le=\"10\"} 2\n",
        "h_seconds_bucket{path=\"/x\",le=\"+Inf\"} 3\n"}) {
    EXPECT_THAT(text, HasSubstr(line));
  }
}

TEST(Registry, SortsFamiliesByNameAndRefusesTakenNames) {
  Registry registry;
  prometheus::Registry first;
  prometheus::Registry second;
  // Registered ahead of a_value and in another registry, so the sorted output has to come from
  // merging the registries by name.
  LabelledFamily<prometheus::Counter> b(AddCounterFamily(first, "b_total", "b"), {"x"});
  LabelledFamily<prometheus::Gauge> a(AddGaugeFamily(second, "a_value", "a"), {"x"});
  ASSERT_TRUE(registry.Register({"b_total"}, first));
  // c_total has no family behind it; claiming the name is enough to block it later.
  ASSERT_TRUE(registry.Register({"a_value", "c_total"}, second));
  b.With({"1"})->Increment();
  a.With({"1"})->Set(7);
  const std::string text = registry.Expose();
  const auto a_at = text.find("# HELP a_value a\n# TYPE a_value gauge\na_value{x=\"1\"} 7\n");
  const auto b_at = text.find("# HELP b_total b\n# TYPE b_total counter\nb_total{x=\"1\"} 1\n");
  const auto p_at = text.find("# TYPE process_cpu_seconds_total counter\n");
  ASSERT_NE(a_at, std::string::npos);
  ASSERT_NE(b_at, std::string::npos);
  ASSERT_NE(p_at, std::string::npos);
  EXPECT_LT(a_at, b_at);
  // The process series are sorted in with the rest and not simply put at a fixed place.
  EXPECT_LT(b_at, p_at);

  // A family without series still holds its name; a batch registers all or none.
  prometheus::Registry third;
  // d_total is free and c_total is not. The whole batch fails, and the message names the one that
  // clashed.
  auto st = registry.Register({"d_total", "c_total"}, third);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "duplicate metrics collector registration attempted: c_total");
  // A name given twice within one batch clashes with itself.
  EXPECT_FALSE(registry.Register({"e_total", "e_total"}, third).has_value());
  // The names of the process series are taken from the start.
  EXPECT_FALSE(registry.Register({"process_open_fds"}, third).has_value());
  // Works only because the failed batch above did not keep d_total.
  ASSERT_TRUE(registry.Register({"d_total"}, third));

  // Unregistering frees the names and stops serving.
  registry.Unregister(first);
  EXPECT_THAT(registry.Expose(), Not(HasSubstr("b_total")));
  // The same registry can come back once its name is free.
  EXPECT_TRUE(registry.Register({"b_total"}, first));
}

TEST(Registry, CounterFamiliesOfOtherSubsystemsTakeTheirNames) {
  Registry registry;
  auto family = registry.NewCounterFamily("datagram_total", "h", {"device"});
  ASSERT_TRUE(family.has_value());
  (*family)->With({"DHS"})->Increment();
  EXPECT_THAT(registry.Expose(), HasSubstr("datagram_total{device=\"DHS\"} 1\n"));
  EXPECT_FALSE(registry.NewCounterFamily("datagram_total", "again", {}).has_value());
  EXPECT_FALSE(registry.NewCounterFamily("bad name", "h", {}).has_value());
  EXPECT_FALSE(registry.NewCounterFamily("x", "h", {"bad-label"}).has_value());
  prometheus::Registry other;
  // Names taken through NewCounterFamily and through Register share one set, so either way blocks
  // the other.
  EXPECT_FALSE(registry.Register({"datagram_total"}, other).has_value());

  // A detached family may repeat a taken name because it is not exposed. It counts to 5 on its own
  // while the exposed series stays at 1.
  auto* detached = registry.DetachedCounterFamily("datagram_total", "h", {"device"});
  detached->With({"DHS"})->Increment(5);
  EXPECT_EQ(detached->Find({"DHS"})->Value(), 5);
  EXPECT_THAT(registry.Expose(), HasSubstr("datagram_total{device=\"DHS\"} 1\n"));
}

TEST(Registry, DefaultHoldsTheProcessSeries) {
  const std::string text = Registry::Default().Expose();
  for (const char* line :
       {"# TYPE process_cpu_seconds_total counter\n", "# TYPE process_open_fds gauge\n",
        "# TYPE process_max_fds gauge\n", "# TYPE process_virtual_memory_bytes gauge\n",
        "# TYPE process_resident_memory_bytes gauge\n", "# TYPE process_start_time_seconds gauge\n",
        "# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.\n",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split for its length
        "# HELP process_start_time_seconds Start time of the process since unix epoch in "
        "seconds.\n"}) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  // The running test holds open descriptors, so 0 would mean that the value could not be read.
  EXPECT_THAT(text, Not(HasSubstr("process_open_fds 0\n")));
  // Started after 2001 and not in the future.
  const auto pos = text.find("\nprocess_start_time_seconds ");
  ASSERT_NE(pos, std::string::npos);
  // 28 is the length of the searched text with its line feed and its space, so the number starts
  // right there. The leading line feed keeps the search from stopping at the HELP or TYPE line.
  const double start = std::stod(text.substr(pos + 28));
  EXPECT_GT(start, 1e9);
  // time() counts whole seconds while the start time can have a fraction, so one second of slack
  // is allowed.
  EXPECT_LE(start, static_cast<double>(std::time(nullptr)) + 1);
}

TEST(LabelledFamily, CountsExactlyUnderConcurrentUse) {
  Families f;
  LabelledFamily<prometheus::Counter> vec(AddCounterFamily(f.registry, "c", "h"),
                                          {"worker", "kind"});
  LabelledFamily<prometheus::Histogram> hist(AddHistogramFamily(f.registry, "h", "h"), {"kind"},
                                             DefaultBuckets());
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the families are shared by
    // reference.
    threads.emplace_back([&, t] {
      const std::string me = std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        // All threads race to create and raise this one series, while the next line uses a pair of
        // series for each thread.
        vec.With({"shared", "x"})->Increment();
        vec.With({me, i % 2 ? "odd" : "even"})->Increment();
        hist.With({"x"})->Observe(0.01);
        // Scrapes at rounds 0, 1000, 2000, 3000 and 4000 in each thread, so that writing the text
        // overlaps with creating and counting series.
        if (i % 1000 == 0) (void)f.Expose();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(vec.Find({"shared", "x"})->Value(), kThreads * kRounds);
  // Half of the 5000 rounds are odd, so thread 2 counts 2500 there.
  EXPECT_EQ(vec.Find({"2", "odd"})->Value(), kRounds / 2);
  EXPECT_THAT(f.Own(), HasSubstr("h_count{kind=\"x\"} 20000\n"));
}

}  // namespace
}  // namespace korvane::metrics::detail
