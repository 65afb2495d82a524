#include "logging/throttle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "logging/testing.hpp"

// Counts the allocations made on a thread while it asks for them, to show that a held-back
// occurrence allocates nothing. Replaces the plain forms of operator new/delete for this binary,
// except under a sanitizer, which brings its own (g++ says so by macro, clang by __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANE_COUNTS_ALLOCATIONS 0
#else
#define KORVANE_COUNTS_ALLOCATIONS 1
#endif
#else
#define KORVANE_COUNTS_ALLOCATIONS 1
#endif

namespace {
thread_local bool g_count_allocations = false;
thread_local std::size_t g_allocations = 0;
}  // namespace

#if KORVANE_COUNTS_ALLOCATIONS
// g++ cannot see that the replaced forms below pair malloc with free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (g_count_allocations) ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace korvane::logging {
namespace {

using namespace std::chrono_literals;

// A monotonic clock the test moves by hand.
class ManualClock {
 public:
  MonotonicClock Clock() {
    return [this] {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanos_.load()));
    };
  }
  void Advance(std::chrono::nanoseconds d) { nanos_ += d.count(); }

 private:
  std::atomic<std::int64_t> nanos_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

std::size_t CountMessages(const LogCapture& logs, std::string_view message) {
  std::size_t n = 0;
  for (const auto& r : logs.Records()) n += r.message == message ? 1 : 0;
  return n;
}

class ThrottleTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  Throttle throttle_{{.message = "invalid size",
                      .level = Level::kWarning,
                      .burst = 3,
                      .interval = 10s,
                      .clock = clock_.Clock()}};

  void Occur(int times) {
    for (int i = 0; i < times; ++i) throttle_.Log([] { Warning("invalid size"); });
  }
};

TEST_F(ThrottleTest, WritesTheBurstThenOneSummaryPerInterval) {
  LogCapture logs(Level::kInfo);
  Occur(50);
  EXPECT_EQ(CountMessages(logs, "invalid size"), 3u);
  EXPECT_EQ(throttle_.Suppressed(), 47u);
  ASSERT_EQ(logs.Records().size(), 3u) << "no summary before the window closes";

  clock_.Advance(9s);
  Occur(10);
  EXPECT_EQ(logs.Records().size(), 3u) << "still the first window";

  clock_.Advance(1s);
  Occur(1);
  const auto records = logs.Records();
  ASSERT_EQ(records.size(), 5u);
  const auto& summary = records[3];
  EXPECT_EQ(summary.level, Level::kWarning);
  EXPECT_EQ(summary.message, "suppressed 57 repeats of \"invalid size\" in the last 10s");
  EXPECT_EQ(summary.FieldValue("suppressed"), "57");
  EXPECT_NE(summary.func.find("ThrottleTest"), std::string::npos) << summary.func;
  EXPECT_EQ(records[4].message, "invalid size") << "the new window writes again";
  EXPECT_EQ(throttle_.Suppressed(), 0u);

  // A steady flood over three more windows: three lines and one summary each.
  for (int window = 0; window < 3; ++window) {
    Occur(100);
    clock_.Advance(10s);
  }
  Occur(1);
  EXPECT_EQ(CountMessages(logs, "invalid size"), 3u + 3u + 3u * 2u + 1u);
  std::size_t summaries = 0;
  for (const auto& r : logs.Records()) summaries += r.FieldValue("suppressed") ? 1 : 0;
  EXPECT_EQ(summaries, 4u);
}

TEST_F(ThrottleTest, QuietWindowsWriteNoSummary) {
  LogCapture logs(Level::kInfo);
  Occur(3);
  clock_.Advance(30s);
  Occur(3);
  EXPECT_EQ(logs.Records().size(), 6u);
  for (const auto& r : logs.Records()) EXPECT_EQ(r.message, "invalid size");
}

TEST_F(ThrottleTest, FlushReportsWhatIsHeldBackOnceAndStartsAfresh) {
  LogCapture logs(Level::kInfo);
  throttle_.Flush();
  EXPECT_TRUE(logs.Records().empty()) << "nothing held back, nothing to say";
  Occur(8);
  clock_.Advance(2500ms);
  throttle_.Flush();
  throttle_.Flush();
  auto records = logs.Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3].message, "suppressed 5 repeats of \"invalid size\" in the last 2.5s");
  Occur(3);
  EXPECT_EQ(logs.Records().size(), 7u) << "a fresh window after the flush";
}

// A loop calls FlushClosed while idle: a flood that stopped is summarised once its interval is
// over, not only at the next occurrence.
TEST_F(ThrottleTest, FlushClosedReportsOnlyAWindowThatHasEnded) {
  LogCapture logs(Level::kInfo);
  throttle_.FlushClosed();
  Occur(3);
  clock_.Advance(20s);
  throttle_.FlushClosed();
  EXPECT_EQ(logs.Records().size(), 3u) << "nothing held back, nothing to say";

  Occur(9);  // a new window: three written, six held back
  clock_.Advance(9s);
  throttle_.FlushClosed();
  EXPECT_EQ(logs.Records().size(), 6u) << "the window is still open";
  clock_.Advance(1s);
  throttle_.FlushClosed();
  throttle_.FlushClosed();
  auto records = logs.Records();
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records[6].message, "suppressed 6 repeats of \"invalid size\" in the last 10s");
  EXPECT_EQ(throttle_.Suppressed(), 0u);
  Occur(1);
  records = logs.Records();
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[7].message, "invalid size") << "a fresh window after the summary";
}

TEST_F(ThrottleTest, LevelTheLoggerDropsIsNeitherCountedNorFormatted) {
  LogCapture logs(Level::kError);
  int calls = 0;
  for (int i = 0; i < 10; ++i) throttle_.Log([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(throttle_.Suppressed(), 0u);
  throttle_.Flush();
  EXPECT_TRUE(logs.Records().empty());
}

TEST_F(ThrottleTest, HeldBackOccurrenceAllocatesNothing) {
  if (!KORVANE_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns operator new";
  LogCapture logs(Level::kInfo);
  Occur(3);  // the burst
  int calls = 0;
  g_allocations = 0;
  g_count_allocations = true;
  for (int i = 0; i < 1000; ++i) throttle_.Log([&] { ++calls; });
  g_count_allocations = false;
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(g_allocations, 0u);
  EXPECT_EQ(throttle_.Suppressed(), 1000u);
}

TEST_F(ThrottleTest, CountsEveryOccurrenceFromManyThreads) {
  LogCapture logs(Level::kInfo);
  ManualClock clock;
  Throttle throttle({.message = "x", .burst = 7, .interval = 1min, .clock = clock.Clock()});
  std::atomic<int> written{0};
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) throttle.Log([&] { written.fetch_add(1); });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(written.load(), 7);
  EXPECT_EQ(throttle.Suppressed(), static_cast<std::uint64_t>(kThreads * kEach - 7));
}

}  // namespace
}  // namespace korvane::logging
