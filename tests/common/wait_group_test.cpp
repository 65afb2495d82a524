/*
 * Checks that WaitGroup::Wait blocks while counted workers run and returns once the count is zero.
 * A latch keeps the workers alive until the test has seen Wait blocking.
 */
#include "common/wait_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <list>

#include "common/worker_thread.hpp"
#include "returns_within.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;

TEST(WaitGroup, WaitReturnsOnlyAfterEveryWorkerEnded) {
  WaitGroup wg;
  std::latch release(1);
  std::atomic<int> ended{0};
  // A list builds each worker in place and does not relocate it as more are added.
  std::list<WorkerThread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back().Start(wg, [&](std::stop_token) {
      release.wait();
      ended.fetch_add(1);
    });
  }
  EXPECT_EQ(wg.Count(), 4);
  auto waited = std::async(std::launch::async, [&] { wg.Wait(); });
  // The workers are held by the latch, so a Wait that is ready within 50 ms has returned too
  // early.
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout) << "returned while workers ran";
  release.count_down();
  ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ended.load(), 4);
  EXPECT_EQ(wg.Count(), 0);
}

TEST(WaitGroup, WaitOnEmptyGroupReturnsAtOnce) {
  WaitGroup wg;
  ReturnsWithin(1s, "Wait on an empty group", [&] { wg.Wait(); });
  EXPECT_EQ(wg.Count(), 0);
}

}  // namespace
}  // namespace korvane
