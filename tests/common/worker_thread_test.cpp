/*
 * Checks the life of a WorkerThread: when its WaitGroup counts it, what a failed start leaves
 * behind, and how it is stopped and joined. Calls that could hang run inside ReturnsWithin, so a
 * missed wake-up ends the binary with a message.
 */
#include "common/worker_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <system_error>
#include <thread>

#include "returns_within.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;

TEST(WorkerThread, IsCountedFromStartUntilItEnds) {
  WaitGroup wg;
  std::latch release(1);
  WorkerThread worker;
  worker.Start(wg, [&](std::stop_token) { release.wait(); });
  EXPECT_EQ(wg.Count(), 1);  // already when Start returns, whether or not the thread runs yet
  release.count_down();
  ReturnsWithin(5s, "Wait", [&] { wg.Wait(); });
  EXPECT_EQ(wg.Count(), 0);
}

TEST(WorkerThread, ThreadThatCannotBeCreatedLeavesNothingCounted) {
  WaitGroup wg;
  int attempts = 0;
  // Stands in for thread creation. The attempts are counted across the three workers, so exactly
  // the second start throws, as std::jthread does when the system has no thread to give.
  const auto start_thread = [&](std::function<void(std::stop_token)> fn) {
    if (++attempts == 2) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "thread");
    }
    return std::jthread(std::move(fn));
  };
  WorkerThread first(start_thread);
  WorkerThread failed(start_thread);
  WorkerThread third(start_thread);
  std::atomic<int> ran{0};
  first.Start(wg, [&](std::stop_token) { ran.fetch_add(1); });
  EXPECT_THROW(failed.Start(wg, [&](std::stop_token) { ran.fetch_add(1); }), std::system_error);
  EXPECT_FALSE(failed.Started());
  third.Start(wg, [&](std::stop_token) { ran.fetch_add(1); });
  // Were the failed start still counted, this wait would never return.
  ReturnsWithin(5s, "Wait after a failed thread start", [&] { wg.Wait(); });
  // The functions of the first and third workers ran, while the one given to the failed start did
  // not.
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(wg.Count(), 0);
}

// The owner's end is the thread's end: nothing it started runs on behind its back.
TEST(WorkerThread, DestructorJoinsAWorkerNobodyWaitedFor) {
  // Declared outside the timed call so that it outlives the worker. The 20 ms sleep makes it
  // likely that the destructor meets a running thread, which it must wait for before the flag is
  // read.
  std::atomic<bool> finished{false};
  ReturnsWithin(5s, "~WorkerThread", [&] {
    WorkerThread worker;
    worker.Start([&](std::stop_token) {
      std::this_thread::sleep_for(20ms);
      finished = true;
    });
  });
  EXPECT_TRUE(finished.load());
}

TEST(WorkerThread, StopsWhenTheOuterTokenOrItsOwnerAsks) {
  const struct {
    const char* name;
    bool outer;  // the shared stop asks, else the owner's Stop()
  } cases[] = {{"outer token", true}, {"owner", false}};
  for (const auto& c : cases) {
    WaitGroup wg;
    std::stop_source outer;
    WorkerThread worker;
    std::atomic<bool> saw_stop{false};
    worker.Start(outer.get_token(), wg, [&](std::stop_token token) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // The predicate is always false, so only a stop request on the worker's token ends this
      // wait. Whichever side asks must therefore reach that token.
      cv.wait(lock, token, [] { return false; });
      saw_stop = token.stop_requested();
    });
    // The function cannot end before a stop is requested, so this holds however late the thread
    // begins.
    EXPECT_TRUE(worker.Running()) << c.name;
    if (c.outer) {
      outer.request_stop();
      ReturnsWithin(5s, "Wait after the outer stop", [&] { wg.Wait(); });
    } else {
      // The checks below follow without another wait, so Stop must both request the stop and wait
      // for the thread to end.
      ReturnsWithin(5s, "Stop", [&] { worker.Stop(); });
    }
    EXPECT_TRUE(saw_stop.load()) << c.name;
    EXPECT_FALSE(worker.Running()) << c.name;
    EXPECT_EQ(wg.Count(), 0) << c.name;
  }
}

}  // namespace
}  // namespace korvane
