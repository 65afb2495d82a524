#include "common/wait_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <system_error>

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Runs `f` on its own thread; a call that has not returned within `limit` ends the test binary
// with a message instead of hanging it.
template <typename F>
void ReturnsWithin(std::chrono::milliseconds limit, const char* what, F f) {
  std::promise<void> done;
  auto returned = done.get_future();
  std::thread t([&] {
    f();
    done.set_value();
  });
  if (returned.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return within %lld ms\n", what,
                 static_cast<long long>(limit.count()));
    std::_Exit(1);
  }
  t.join();
}

TEST(WaitGroup, WaitReturnsOnlyAfterEveryWorkerEnded) {
  WaitGroup wg;
  std::latch release(1);
  std::atomic<int> ended{0};
  for (int i = 0; i < 4; ++i) {
    wg.Go([&] {
      release.wait();
      ended.fetch_add(1);
    });
  }
  EXPECT_EQ(wg.Count(), 4);
  auto waited = std::async(std::launch::async, [&] { wg.Wait(); });
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout) << "returned while workers ran";
  release.count_down();
  ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ended.load(), 4);
  EXPECT_EQ(wg.Count(), 0);
}

TEST(WaitGroup, WorkerIsCountedFromGoUntilItEnds) {
  WaitGroup wg;
  std::latch release(1);
  wg.Go([&] { release.wait(); });
  EXPECT_EQ(wg.Count(), 1);  // already when Go returns, whether or not the thread runs yet
  release.count_down();
  ReturnsWithin(5s, "Wait", [&] { wg.Wait(); });
  EXPECT_EQ(wg.Count(), 0);
}

TEST(WaitGroup, WaitOnEmptyGroupReturnsAtOnce) {
  WaitGroup wg;
  ReturnsWithin(1s, "Wait on an empty group", [&] { wg.Wait(); });
  EXPECT_EQ(wg.Count(), 0);
}

TEST(WaitGroup, ThreadThatCannotBeCreatedLeavesNothingCounted) {
  int attempts = 0;
  WaitGroup wg([&](std::function<void()> fn) {
    if (++attempts == 2) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "thread");
    }
    return std::thread(std::move(fn));
  });
  std::atomic<int> ran{0};
  wg.Go([&] { ran.fetch_add(1); });
  EXPECT_THROW(wg.Go([&] { ran.fetch_add(1); }), std::system_error);
  wg.Go([&] { ran.fetch_add(1); });
  // Before the fix the failed start stayed counted and this wait never returned.
  ReturnsWithin(5s, "Wait after a failed thread start", [&] { wg.Wait(); });
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(wg.Count(), 0);
}

TEST(WaitGroup, DestructorJoinsWorkersNobodyWaitedFor) {
  std::atomic<bool> finished{false};
  ReturnsWithin(5s, "~WaitGroup", [&] {
    WaitGroup wg;
    wg.Go([&] {
      std::this_thread::sleep_for(20ms);
      finished = true;
    });
  });
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace korvane
