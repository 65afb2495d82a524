/*
 * Checks BoundedQueue with real threads: order and capacity, blocking on full and empty queues,
 * the hand-over mode of capacity zero, and how a stop request ends a wait. Most tests pair one
 * blocked thread with an action on the test thread, then join before reading what the blocked call
 * left behind. Waits take a stop token, which the queue may also be told to Watch. The swap calls
 * are checked by comparing buffer addresses.
 */
#include "common/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace korvane {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, KeepsFIFOOrderUpToCapacity) {
  BoundedQueue<int> q(3);
  std::stop_source stop;
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(q.Push(i, stop.get_token()));
  // TryPush refuses at once when the queue is full, and the refused 4 does not appear among the
  // pops below.
  EXPECT_FALSE(q.TryPush(4));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(q.Pop(stop.get_token()), i);
}

TEST(BoundedQueue, FullQueueBlocksProducerUntilConsumerTakes) {
  BoundedQueue<int> q(1);
  std::stop_source stop;
  ASSERT_TRUE(q.Push(1, stop.get_token()));
  std::atomic<bool> second_pushed{false};
  std::jthread producer([&] {
    EXPECT_TRUE(q.Push(2, stop.get_token()));
    second_pushed = true;
  });
  EXPECT_EQ(q.Pop(stop.get_token()), 1);
  EXPECT_EQ(q.Pop(stop.get_token()), 2);
  // The flag is set after Push returns, which may be later than the pop of 2, so the producer must
  // be joined before the flag is read.
  producer.join();
  EXPECT_TRUE(second_pushed);
}

TEST(BoundedQueue, HandOverWaitsForReader) {
  // With capacity zero nothing is stored ahead: a push completes only when a reader takes the
  // item.
  BoundedQueue<int> q(0);
  std::stop_source stop;
  std::atomic<bool> returned{false};
  std::jthread producer([&] {
    EXPECT_TRUE(q.Push(7, stop.get_token()));
    returned = true;
  });
  // The writer cannot return before a reader has taken the item.
  auto r = q.PopUntil(std::chrono::steady_clock::now() + 5s, stop.get_token());
  ASSERT_EQ(r.status, PopStatus::kItem);
  EXPECT_EQ(*r.item, 7);
  producer.join();
  EXPECT_TRUE(returned);
  // No reader is waiting now, so there is nobody to hand the item to.
  EXPECT_FALSE(q.TryPush(1));
}

TEST(BoundedQueue, HandOverGivesUpOnStopAndWithdrawsItem) {
  BoundedQueue<int> q(0);
  std::stop_source stop;
  std::jthread producer([&] { EXPECT_FALSE(q.Push(7, stop.get_token())); });
  while (q.size() == 0) std::this_thread::yield();
  stop.request_stop();
  producer.join();
  EXPECT_EQ(q.size(), 0u);
}

TEST(BoundedQueue, BlockedPushGivesUpOnStop) {
  BoundedQueue<int> q(1);
  std::stop_source stop;
  ASSERT_TRUE(q.Push(1, stop.get_token()));
  std::jthread producer([&] { EXPECT_FALSE(q.Push(2, stop.get_token())); });
  // The stop may come before or after the producer blocks. The queue stays full either way, so the
  // push must fail in both orders.
  stop.request_stop();
  producer.join();
  EXPECT_EQ(q.size(), 1u);
}

TEST(BoundedQueue, PopGivesUpOnStopEvenWithItemsQueued) {
  BoundedQueue<int> q(2);
  std::stop_source stop;
  std::jthread consumer([&] { EXPECT_EQ(q.Pop(stop.get_token()), std::nullopt); });
  stop.request_stop();
  consumer.join();
  // TryPush takes no token and still works after the stop. Pop returns nothing although an item is
  // ready: a stop takes precedence over queued items.
  ASSERT_TRUE(q.TryPush(1));
  EXPECT_EQ(q.Pop(stop.get_token()), std::nullopt);
}

TEST(BoundedQueue, PopUntilReportsTimeoutItemOrStop) {
  BoundedQueue<int> q(1);
  std::stop_source stop;
  auto r = q.PopUntil(std::chrono::steady_clock::now() + 1ms, stop.get_token());
  EXPECT_EQ(r.status, PopStatus::kTimeout);

  ASSERT_TRUE(q.TryPush(3));
  r = q.PopUntil(std::chrono::steady_clock::now() + 1s, stop.get_token());
  ASSERT_EQ(r.status, PopStatus::kItem);
  EXPECT_EQ(*r.item, 3);

  // The queue is empty again, so only this stop can end the wait before its 10 s deadline.
  std::jthread stopper([&] { stop.request_stop(); });
  r = q.PopUntil(std::chrono::steady_clock::now() + 10s, stop.get_token());
  EXPECT_EQ(r.status, PopStatus::kStopped);
}

TEST(BoundedQueue, ManyProducersAndConsumersLoseNothing) {
  BoundedQueue<int> q(4);
  std::stop_source stop;
  constexpr int kPerProducer = 2000;
  std::atomic<long> sum{0};
  std::atomic<int> taken{0};
  {
    // Leaving the block destroys the vector and joins all threads, so the sum is final when it is
    // read.
    std::vector<std::jthread> threads;
    for (int p = 0; p < 3; ++p)
      threads.emplace_back([&] {
        for (int i = 1; i <= kPerProducer; ++i) ASSERT_TRUE(q.Push(i, stop.get_token()));
      });
    for (int c = 0; c < 2; ++c)
      threads.emplace_back([&] {
        // Claims a turn before popping. Exactly 6000 turns succeed for 6000 pushed items, so no
        // consumer waits for an item that will not come.
        while (taken.fetch_add(1) < 3 * kPerProducer) {
          auto v = q.Pop(stop.get_token());
          ASSERT_TRUE(v.has_value());
          sum += *v;
        }
      });
  }
  // Each producer pushes 1 to 2000, which sums to 2,001,000, so three give 6,003,000. A lost or
  // repeated item would normally shift the total.
  EXPECT_EQ(sum.load(), 3L * kPerProducer * (kPerProducer + 1) / 2);
}

TEST(BoundedQueue, SwappingHandsBuffersRoundSoASteadyFlowReusesThem) {
  BoundedQueue<std::string> q(1);
  std::stop_source stop;
  // Long enough to live on the heap instead of inside the string object, so swapping passes the
  // buffer on and its address can be followed.
  std::string produced(1000, 'a');
  const char* const first = produced.data();
  ASSERT_TRUE(q.PushSwap(produced, stop.get_token()));
  EXPECT_TRUE(produced.empty());  // the slot's empty string came back
  std::string consumed;
  ASSERT_TRUE(q.PopSwap(consumed, stop.get_token()));
  EXPECT_EQ(consumed, std::string(1000, 'a'));
  EXPECT_EQ(consumed.data(), first);  // moved through, not copied
  consumed.clear();                   // spent; its buffer goes back with the next PopSwap
  // The push left produced with the slot's empty string, so this text gets a second buffer while
  // the first is still held by consumed.
  produced.assign(800, 'b');
  const char* const second = produced.data();
  ASSERT_TRUE(q.PushSwap(produced, stop.get_token()));
  // Carries the first buffer into the next PopSwap, which leaves it in the slot in exchange for
  // the second. The following PushSwap then returns it to the producer.
  std::string spare(std::move(consumed));
  ASSERT_TRUE(q.PopSwap(spare, stop.get_token()));
  EXPECT_EQ(spare.data(), second);
  ASSERT_TRUE(q.PushSwap(produced, stop.get_token()));
  EXPECT_EQ(produced.data(), first);  // the first buffer is back with the producer, unallocated
}

TEST(BoundedQueue, WatchedTokenWakesEveryWaitOfTheQueue) {
  BoundedQueue<int> full(1);
  BoundedQueue<int> empty(1);
  std::stop_source stop;
  full.Watch(stop.get_token());
  empty.Watch(stop.get_token());
  ASSERT_TRUE(full.TryPush(1));
  std::jthread producer([&] { EXPECT_FALSE(full.Push(2, stop.get_token())); });
  std::jthread consumer([&] { EXPECT_EQ(empty.Pop(stop.get_token()), std::nullopt); });
  std::jthread timed([&] {
    EXPECT_EQ(empty.PopUntil(std::chrono::steady_clock::now() + 30s, stop.get_token()).status,
              PopStatus::kStopped);
  });
  // Gives the three threads time to block, so that the stop has to wake real waits. The expected
  // results hold even if a thread is late.
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  producer.join();
  consumer.join();
  timed.join();
  EXPECT_EQ(full.size(), 1u);
}

TEST(BoundedQueue, WatchingAStoppedTokenEndsWaitsAtOnce) {
  BoundedQueue<int> q(1);
  std::stop_source stop;
  stop.request_stop();
  q.Watch(stop.get_token());
  EXPECT_EQ(q.Pop(stop.get_token()), std::nullopt);
}

TEST(BoundedQueue, StopRacingAnItemNeverDeadlocksAWaitOnItsOwnToken) {
  // A wait on a token the queue does not watch has a stop callback of its own. When an item and
  // the stop arrive together, the waiter may be removing that callback while request_stop runs
  // it on the other thread: the callback needs the queue's lock, so the waiter must not hold it
  // then. A deadlock here shows as the test's time-out.
  for (int i = 0; i < 2000; ++i) {
    // A new queue and stop source each round repeat the race from the start. Item and stop may win
    // in either order, so the results are ignored.
    BoundedQueue<int> q(1);
    std::stop_source stop;
    std::thread consumer([&] { (void)q.Pop(stop.get_token()); });
    std::thread producer([&] { (void)q.TryPush(i); });
    stop.request_stop();
    producer.join();
    consumer.join();
  }
  // Without any stop, the same kind of wait must still deliver its item.
  BoundedQueue<int> q(1);
  std::stop_source stop;
  std::thread consumer([&] {
    EXPECT_EQ(
        q.PopUntil(std::chrono::steady_clock::now() + std::chrono::seconds(5), stop.get_token())
            .status,
        PopStatus::kItem);
  });
  ASSERT_TRUE(q.TryPush(1));
  consumer.join();
}

}  // namespace
}  // namespace korvane
