/*
 * Drives Store through its public calls: metrics are requested by check, title and subtitle, then
 * read back through the returned shared pointers or by walking the store with ForEachMetric and
 * ForEachStat. Titles turns such a walk into a plain list for one check, so that order, duplicates
 * and absence can be compared directly. Each test builds its own Store, so no metric carries over
 * from one to the next. Refused names show up both as a null pointer and as a captured log record.
 */
#include "chainmonitoring/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_clock.hpp"
#include "logging/testing.hpp"

namespace korvane::chainmonitoring {
namespace {

using std::chrono::seconds;

// Keeps the order of the walk, which the sorting tests rely on. The visitor returns success for
// each metric, so the walk has no error to report and its result is dropped. A check without
// metrics gives an empty list.
std::vector<std::string> Titles(const Store& store, std::string_view wanted) {
  std::vector<std::string> result;
  (void)store.ForEachMetric([&](std::string_view check, const Identifiable& metric) -> Status {
    if (check == wanted) result.push_back(metric.GetTitle());
    return {};
  });
  return result;
}

TEST(Store, SameNamesGiveTheSameCounter) {
  Store store;
  auto a = store.Rate("svc", "FromRS_DHS", "pd0c_received_ok");
  auto b = store.Rate("svc", "FromRS_DHS", std::string("pd0c_received_ok"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  a->Increment();
  b->IncrementBy(2);
  // Both pointers lead to one counter, so 1 added through a and 2 through b read as 3.
  EXPECT_EQ(a->GetValue(), 3U);
  // Another check is another metric.
  EXPECT_NE(store.Rate("other", "FromRS_DHS", "pd0c_received_ok"), a);
}

TEST(Store, IdentityDistinguishesSubtitleAndKind) {
  Store store;
  auto plain = store.Rate("svc", "X", "");
  auto multi = store.Rate("svc", "X", "Y");
  auto histogram = store.Histogram("svc", "X", seconds(60));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(multi, nullptr);
  ASSERT_NE(histogram, nullptr);
  EXPECT_NE(static_cast<void*>(plain.get()), static_cast<void*>(multi.get()));
  // The two "X" entries are the rate and the histogram, which share a title yet stay separate
  // metrics. A subtitle is appended after a comma, giving "X,Y".
  EXPECT_EQ(Titles(store, "svc"), (std::vector<std::string>{"X", "X", "X,Y"}));
  // The interval is not part of the identity: asking for 1 s finds the histogram created with 60
  // s.
  EXPECT_EQ(store.Histogram("svc", "X", seconds(1)), histogram);
  // Empty names find what they created, too.
  EXPECT_EQ(store.Rate("svc", "", ""), store.Rate("svc", "", ""));
  EXPECT_EQ(store.Rate("svc", "", "s"), store.Rate("svc", "", "s"));
}

TEST(Store, ListIsSortedByteWiseAndStable) {
  Store store;
  for (const char* subtitle : {"b", "", "z", "B"}) store.Rate("svc", "A", subtitle);
  store.Rate("svc", "A_b", "");
  store.Rate("svc", "A-b", "");
  store.Rate("svc", "a", "");
  store.Histogram("svc", "A", seconds(60));  // same title as rate "A": goes after it
  const auto listed = Titles(store, "svc");
  // Plain byte values decide: ',' (0x2C) comes before '-' (0x2D), '_' (0x5F) and 'a' (0x61), so
  // "A,z" precedes "A-b", and "A,B" precedes "A,b". A locale-aware comparison would order these
  // differently.
  EXPECT_EQ(listed, (std::vector<std::string>{"A", "A", "A,B", "A,b", "A,z", "A-b", "A_b", "a"}));

  std::vector<MetricType> kinds;
  (void)store.ForEachMetric([&](std::string_view, const Identifiable& metric) -> Status {
    kinds.push_back(metric.GetMetricType());
    return {};
  });
  EXPECT_EQ(kinds[0], kMetricRate);
  EXPECT_EQ(kinds[1], kMetricHistogram);
}

TEST(Store, InvalidNamesGiveNull) {
  Store store;
  // Debug level is needed because the "Added" messages checked at the end are logged there, below
  // the errors.
  logging::LogCapture logs(logging::Level::kDebug);
  EXPECT_EQ(store.Rate("svc", "a b", ""), nullptr);
  // Stops the test here if nothing was logged, since back() on an empty container is undefined.
  ASSERT_FALSE(logs.Records().empty());
  EXPECT_EQ(logs.Records().back().level, logging::Level::kError);
  EXPECT_EQ(logs.Records().back().message, "Cannot add Chain Monitoring rate metric");
  EXPECT_EQ(logs.Records().back().FieldValue("error"),
            "invalid title, contains spaces or special characters: title 'a b', subtitle ''");
  EXPECT_EQ(store.Rate("svc", "T", "a/b"), nullptr);
  EXPECT_EQ(store.Histogram("svc", "To RS", seconds(1)), nullptr);
  EXPECT_TRUE(
      logs.Contains(logging::Level::kError, "Cannot add Chain Monitoring histogram metric"));
  // A refused name leaves no entry behind, so the walk finds nothing after three failed requests.
  EXPECT_TRUE(Titles(store, "svc").empty());
  store.Rate("svc", "T", "ok");
  store.Histogram("svc", "H", seconds(1));
  EXPECT_TRUE(logs.Contains(logging::Level::kDebug, "Added Chain Monitoring rate metric T,ok"));
  EXPECT_TRUE(logs.Contains(logging::Level::kDebug, "Added Chain Monitoring histogram metric H"));
}

TEST(Store, HistogramKeepsItsIntervalAndUsesTheStoreClock) {
  Store store;
  testing::FakeClock clock;
  store.SetClock(clock.AsClock());
  auto h = store.Histogram("svc", "H", seconds(10));
  EXPECT_EQ(store.Histogram("svc", "H", seconds(99))->GetInterval(), seconds(10));
  h->Append(1);
  // The value is now exactly as old as the 10 s interval, and that already counts as expired.
  clock.Advance(seconds(10));
  EXPECT_TRUE(h->GetValues().empty());
}

TEST(Store, VisitorErrorsAreJoinedAndDoNotStopTheWalk) {
  Store store;
  store.Rate("a", "X", "");
  store.Rate("a", "Y", "");
  store.Rate("b", "Z", "");
  int visited = 0;
  const Error first("first");
  auto result = store.ForEachMetric([&](std::string_view, const Identifiable& m) -> Status {
    ++visited;
    if (m.GetTitle() == "X") return Fail(first);
    if (m.GetTitle() == "Z") return Fail(Error("second"));
    return {};
  });
  // "X" fails first, yet "Y" and "Z" are still visited.
  EXPECT_EQ(visited, 3);
  ASSERT_FALSE(result.has_value());
  // The first error is found by identity. The second is created inside the visitor, so only its
  // text can be looked for.
  EXPECT_TRUE(result.error().Is(first));
  EXPECT_NE(result.error().Text().find("second"), std::string::npos);
  // No stat was added, so the failing visitor is not called and the walk succeeds.
  EXPECT_TRUE(store
                  .ForEachStat([](std::string_view, const Identifiable&) -> Status {
                    return Fail(Error("never called"));
                  })
                  .has_value());
}

TEST(Store, ResetForgetsEverything) {
  Store store;
  store.Rate("svc", "X", "");
  // The metric "S" is entered both as a metric and as a stat, so Reset has something to clear in
  // either walk.
  store.AddStat("svc", store.Rate("svc", "S", ""));
  store.Reset();
  int count = 0;
  auto counter = [&](std::string_view, const Identifiable&) -> Status {
    ++count;
    return {};
  };
  (void)store.ForEachMetric(counter);
  (void)store.ForEachStat(counter);
  // Both walks add to one count, so zero proves that neither found anything.
  EXPECT_EQ(count, 0);
}

TEST(Store, ConcurrentFirstRequestsShareOneMetric) {
  Store store;
  constexpr int kThreads = 4;
  std::vector<std::shared_ptr<RateMetric>> seen(kThreads);
  // Holds the threads back until all are created, so that their first requests for the metric
  // overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 1000; ++i) store.Rate("svc", "X", "y")->Increment();
      // Each thread writes only its own element, and the elements are read after the joins, so the
      // vector needs no lock.
      seen[static_cast<std::size_t>(t)] = store.Rate("svc", "X", "y");
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  // 4 threads times 1000 increments. A second metric created in the race, or a lost increment,
  // would leave less than 4000.
  EXPECT_EQ(seen[0]->GetValue(), 4000U);
}

}  // namespace
}  // namespace korvane::chainmonitoring
