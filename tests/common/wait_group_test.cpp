#include "common/wait_group.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace korvane {
namespace {

TEST(WaitGroup, WaitReturnsAfterEveryWorkerEnded) {
  WaitGroup wg;
  std::atomic<int> ended{0};
  for (int i = 0; i < 8; ++i) {
    wg.Go([&] { ended.fetch_add(1); });
  }
  wg.Wait();
  EXPECT_EQ(ended.load(), 8);
  EXPECT_EQ(wg.Count(), 0);
}

TEST(WaitGroup, WaitOnEmptyGroupReturnsAtOnce) {
  WaitGroup wg;
  wg.Wait();
  SUCCEED();
}

}  // namespace
}  // namespace korvane
