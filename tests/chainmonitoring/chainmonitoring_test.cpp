/*
 * Drives the process-wide metric functions from lookup to output: Rate, Histogram and the handles
 * find a metric in one shared store under the current check name, and a flush of the spooler
 * writes it to a text file. Store and configuration are global, so the fixture resets them before
 * and after a test. Until Configure succeeds, names are filed under "{{.Service}}"; afterwards the
 * same title leads to a separate metric under the service name. Two tests count from several
 * threads while a worker flushes or the check name changes, and they compare totals only after
 * joining.
 */
#include "chainmonitoring/chainmonitoring.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chainmonitoring/testing.hpp"
#include "fake_clock.hpp"
#include "logging/testing.hpp"
#include "temp_dir.hpp"

namespace korvane::chainmonitoring {
namespace {

using namespace std::chrono_literals;

// TearDown runs before the members are destroyed, so a worker registered in wg_ has ended before
// the wait group and the spool directory go away.
class ProcessWide : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTesting(); }
  // Stop asks the worker to end, Wait blocks until it has, and only then is the state reset; the
  // other order would let a running flush overlap the reset. Tests that never start a worker pass
  // through here too, so both calls must cope with nothing running.
  void TearDown() override {
    Stop();
    wg_.Wait();
    ResetForTesting();
  }
  testing::TempDir spool_;
  WaitGroup wg_;
};

TEST_F(ProcessWide, MetricsBeforeConfigureAreWrittenUnderTheService) {
  auto early = Rate(GetName(kPrefixFromRS, "DHS"), "pd0c_received_ok");
  ASSERT_NE(early, nullptr);
  early->Increment();
  // GetName joins prefix and "DHS" to "FromRS_DHS", so this spelled-out lookup has to find the
  // existing object instead of creating a second one.
  EXPECT_EQ(Rate("FromRS_DHS", "pd0c_received_ok"), early);

  ASSERT_TRUE(Configure(Config{.service = "korvane", .spool_directory = spool_.Str()}).has_value());
  EXPECT_NE(Rate("FromRS_DHS", "pd0c_received_ok"), early);  // now filed under "korvane"
  Rate("FromRS_DHS", "pd0c_received_ok")->IncrementBy(2);
  EXPECT_EQ(RateWithCheck("{{.Service}}", "FromRS_DHS", "pd0c_received_ok"), early);

  // Both metrics reach the file with "korvane" at the start of the line: the placeholder is
  // replaced on output, while the counts 2 and 1 stay separate because they belong to two metrics.
  ASSERT_TRUE(SpoolerInstance().Flush().has_value());
  EXPECT_EQ(testing::ReadFile(spool_.File("korvane.txt")),
            "<<<tvk_generic_metrics>>>\n"
            "korvane multi,rate FromRS_DHS,pd0c_received_ok 2\n"
            "korvane multi,rate FromRS_DHS,pd0c_received_ok 1\n");
}

TEST_F(ProcessWide, HistogramWindowIsTheAggregationInterval) {
  EXPECT_EQ(Histogram("ToKAVU_Korvane_2xx")->GetInterval(), 1min);
  ASSERT_TRUE(Configure(Config{.service = "korvane", .aggregation_interval = 30s}).has_value());
  // The new window comes from a new histogram: Configure changed the check name, so this lookup no
  // longer finds the one-minute histogram created above.
  EXPECT_EQ(Histogram("ToKAVU_Korvane_2xx")->GetInterval(), 30s);
  EXPECT_EQ(HistogramWithCheck("x", "H")->GetInterval(), 30s);
  logging::LogCapture quiet(logging::Level::kError);
  // An invalid name gives a null pointer, so callers with names that are not fixed must test the
  // result before using it.
  EXPECT_EQ(Histogram("To RS"), nullptr);
  EXPECT_EQ(Rate("a b"), nullptr);
}

TEST_F(ProcessWide, ConfigureAndStartErrors) {
  auto missing = Configure(std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "config cannot be nil");
  // The refused Configure above must not count as a configuration, otherwise Start would go ahead
  // without a service name.
  auto not_set = Start(std::stop_token{}, wg_);
  ASSERT_FALSE(not_set.has_value());
  EXPECT_EQ(not_set.error().Text(), "configuration not set");
}

TEST_F(ProcessWide, ResetForgetsMetricsAndConfiguration) {
  ASSERT_TRUE(Configure(Config{.service = "korvane"}).has_value());
  auto before = Rate("X");
  ResetForTesting();
  EXPECT_FALSE(SpoolerInstance().IsConfigured());
  EXPECT_EQ(SpoolerInstance().GetService(), "{{.Service}}");
  // Holding the old metric in "before" keeps its address occupied, so a different pointer really
  // means a different object.
  EXPECT_NE(Rate("X"), before);
}

// Counting threads and the flush worker share the store; neither may block the other for good.
TEST_F(ProcessWide, FlushingWhileCountingNeitherDeadlocksNorLosesCounts) {
  // A flush interval of 1 ms makes many flushes fall into the short counting phase.
  ASSERT_TRUE(
      Configure(
          Config{.service = "korvane", .spool_directory = spool_.Str(), .flush_interval = 1ms})
          .has_value());
  std::stop_source shared;
  auto running = Start(shared.get_token(), wg_);  // the worker runs while this is held
  ASSERT_TRUE(running.has_value());
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Fifty names are shared by the three threads: each name gets 2000 / 50 = 40 increments
        // per thread, 120 in total, so lookups of one name collide as well as lookups of different
        // ones.
        Rate("ToRS_DHS", fmt::format("n{}", i % 50))->Increment();
        Histogram("ToKAVU_Korvane_2xx")->WithUnit(kUnitMilliseconds).Append(t);
      }
    });
  }
  // Joining before the stop request keeps the worker flushing for as long as there is counting;
  // the wait afterwards makes sure no flush runs while the totals are read.
  for (auto& t : threads) t.join();
  shared.request_stop();
  wg_.Wait();
  std::uint64_t total = 0;
  for (int i = 0; i < 50; ++i) total += Rate("ToRS_DHS", fmt::format("n{}", i))->GetValue();
  EXPECT_EQ(total, 3U * kPerThread);
  // The running count is compared, not the number of samples held, because samples expire and the
  // count does not.
  EXPECT_EQ(Histogram("ToKAVU_Korvane_2xx")->GetCount(), 3U * kPerThread);
}

// A handle counts exactly where a lookup at every event would: under "{{.Service}}" before
// Configure, under the service afterwards, and in the new store after a reset.
TEST_F(ProcessWide, HandleFollowsTheCheckNameAndTheStore) {
  const RateHandle handle(GetName(kPrefixFromRS, "DHS"), "pd0c_received_ok");
  handle.Increment();
  EXPECT_EQ(handle.Get(), RateWithCheck("{{.Service}}", "FromRS_DHS", "pd0c_received_ok").get());

  ASSERT_TRUE(Configure(Config{.service = "korvane", .spool_directory = spool_.Str()}).has_value());
  handle.IncrementBy(2);
  handle.IncrementBy(-5);  // ignored, as by the metric itself
  EXPECT_EQ(handle.Get(), Rate("FromRS_DHS", "pd0c_received_ok").get());
  ASSERT_TRUE(SpoolerInstance().Flush().has_value());
  EXPECT_EQ(testing::ReadFile(spool_.File("korvane.txt")),
            "<<<tvk_generic_metrics>>>\n"
            "korvane multi,rate FromRS_DHS,pd0c_received_ok 2\n"
            "korvane multi,rate FromRS_DHS,pd0c_received_ok 1\n");

  // The new store starts from nothing, so the expected value is 1; a handle still tied to its
  // earlier metric would leave this lookup at 0.
  ResetForTesting();
  handle.Increment();
  EXPECT_EQ(RateWithCheck("{{.Service}}", "FromRS_DHS", "pd0c_received_ok")->GetValue(), 1U);

  const HistogramHandle sent("ToKAVU_Korvane_2xx", kUnitMilliseconds);
  sent.Append(12);
  // The unit was given to the handle alone, so it must have been passed on to the histogram that
  // the handle resolved.
  EXPECT_EQ(Histogram("ToKAVU_Korvane_2xx")->GetUnit(), kUnitMilliseconds);
  EXPECT_EQ(Histogram("ToKAVU_Korvane_2xx")->GetValues(), std::vector<double>{12});

  logging::LogCapture quiet(logging::Level::kError);
  const RateHandle invalid("a b");
  invalid.Increment();  // counts nothing, and does not crash
  EXPECT_EQ(invalid.Get(), nullptr);
  EXPECT_EQ(HistogramHandle("To RS").Get(), nullptr);
}

// Counting through one handle from several threads while the check name changes under them loses
// no event: every increment lands in one of the two metrics.
TEST_F(ProcessWide, HandleCountsEveryEventWhileReconfigured) {
  const RateHandle handle("ToRS_DHS", "md030a_sent_ok");
  constexpr int kThreads = 3;
  constexpr int kPerThread = 20000;
  // Configure waits until the three threads have begun, which makes it likely that the name
  // changes in the middle of their loops and not before them.
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ++started;
      for (int i = 0; i < kPerThread; ++i) handle.Increment();
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  ASSERT_TRUE(Configure(Config{.service = "korvane"}).has_value());
  for (auto& t : threads) t.join();
  // How the events split between the two names depends on timing, so only the sum is fixed: 3 *
  // 20000 = 60000.
  const std::uint64_t before =
      RateWithCheck("{{.Service}}", "ToRS_DHS", "md030a_sent_ok")->GetValue();
  const std::uint64_t after = RateWithCheck("korvane", "ToRS_DHS", "md030a_sent_ok")->GetValue();
  EXPECT_EQ(before + after, std::uint64_t{kThreads} * kPerThread);
  // With the name settled, one more event must go to the new metric alone.
  handle.Increment();
  EXPECT_EQ(RateWithCheck("korvane", "ToRS_DHS", "md030a_sent_ok")->GetValue(), after + 1);
}

}  // namespace
}  // namespace korvane::chainmonitoring
