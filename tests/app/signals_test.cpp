#include "app/signals.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stop_token>
#include <thread>

namespace korvane::app {
namespace {

using namespace std::chrono_literals;

// Ends a wait that would otherwise hang the test: reports "no wake-up" after a while.
class WaitBound {
 public:
  explicit WaitBound(SignalQueue& q)
      : thread_([&q](std::stop_token stop) {
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          if (!cv.wait_for(lock, stop, 5s, [] { return false; }) && !stop.stop_requested()) {
            q.Report(Fatal{"no wake-up within 5 s"});
          }
        }) {}

 private:
  std::jthread thread_;
};

// SIGINT and SIGTERM blocked in this thread, as the service blocks them in every thread.
class SignalQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);
  }
};

TEST_F(SignalQueueTest, ReportFromAnotherThreadEndsTheWaitAndTheFirstWins) {
  SignalQueue q;
  ASSERT_TRUE(q.Notify());
  WaitBound bound(q);
  std::jthread worker([report = q.Reporter()] {
    std::this_thread::sleep_for(20ms);
    report(Fatal{"lookup dhs.invalid: no such host"});
    report(Fatal{"second", Error("ignored")});
  });
  const SignalQueue::WakeUp w = q.Wait();
  ASSERT_TRUE(w.fatal.has_value());
  EXPECT_EQ(w.fatal->message, "lookup dhs.invalid: no such host");
  EXPECT_FALSE(w.fatal->error.has_value());
  EXPECT_EQ(w.signal, 0);
}

TEST_F(SignalQueueTest, SignalPendingBeforeNotifyEndsTheWaitOnceAndLaterOnesStayPending) {
  // A signal that arrives during start-up is held until the service waits.
  ASSERT_EQ(::raise(SIGTERM), 0);
  SignalQueue q;
  ASSERT_TRUE(q.Notify());
  WaitBound bound(q);
  const SignalQueue::WakeUp first = q.Wait();
  EXPECT_EQ(first.signal, SIGTERM);
  EXPECT_FALSE(first.fatal.has_value());

  // A later signal has no effect on the process: it stays pending, blocked, for nobody.
  ASSERT_EQ(::raise(SIGINT), 0);
  sigset_t pending;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGINT), 1);

  // Taken here so that nothing is left pending for the tests after this one.
  SignalQueue drain;
  ASSERT_TRUE(drain.Notify());
  WaitBound drain_bound(drain);
  EXPECT_EQ(drain.Wait().signal, SIGINT);
}

TEST_F(SignalQueueTest, ReportBeforeTheWaitIsNotLost) {
  SignalQueue q;
  q.Reporter()(Fatal{"early"});
  ASSERT_TRUE(q.Notify());
  ASSERT_EQ(::raise(SIGTERM), 0);  // a signal as well: the report was first
  const SignalQueue::WakeUp w = q.Wait();
  ASSERT_TRUE(w.fatal.has_value());
  EXPECT_EQ(w.fatal->message, "early");

  SignalQueue drain;
  ASSERT_TRUE(drain.Notify());
  WaitBound drain_bound(drain);
  EXPECT_EQ(drain.Wait().signal, SIGTERM);
}

}  // namespace
}  // namespace korvane::app
