/*
 * Checks how request datagrams are built and numbered, and how the loop that triggers them keeps
 * time. The builder tests send datagrams through Handle into a queue, with a clock they control,
 * and compare the bytes left in Buffer() or popped from that queue. The watchdog tests run the
 * pacing loop on a worker thread against a recording handler and read its calls under that
 * handler's lock. A handler must be declared before the Workers that run it, so that the loop has
 * ended before the handler is destroyed.
 */
#include "dhs/v1/request.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "logging/testing.hpp"
#include "v1_test_support.hpp"

namespace korvane::dhs::v1 {
namespace {

using namespace testing;
using namespace std::chrono;
using namespace std::chrono_literals;

Datagram BytesOf(Bytes b) { return Datagram(b.begin(), b.end()); }

class RequestHandlerTest : public ::testing::Test {
 protected:
  // Holds far more than a fixture test queues here, so Handle finds room at once; the test of a
  // full queue brings its own.
  DatagramQueue outgoing_{100};
  system_clock::time_point now_ = UTC(2025, 5, 9, 11, 11, 1, 500000);
  // Declared last because it takes outgoing_ and a clock that reads now_ at each call; a test
  // moves time by assigning now_.
  std::unique_ptr<RequestHandler> handler_ =
      NewRequestHandler(outgoing_, std::stop_token{}, [this] { return now_; });
};

// Runs the pacing loop as the link does, on a worker of its own.
void StartWatchdog(Workers& workers, RequestSenderHandler& handler,
                   steady_clock::duration interval) {
  // Token and wait group come from the same Workers, so StopAndWait both ends this loop and waits
  // until it has returned.
  workers.threads.emplace_back().Start(workers.Token(), workers.wg,
                                       [&handler, interval](std::stop_token token) {
                                         WatchdogRequestSender(token, handler, interval);
                                       });
}

TEST_F(RequestHandlerTest, BuildsTheExampleDatagram) {
  // Seven datagrams use up the life signals 0 to 6, so the eighth carries 07 in byte 9.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(handler_->Handle(false).has_value());
  ASSERT_TRUE(handler_->Handle(false).has_value());
  // Bytes 3 to 6 hold the seconds, high byte first: 0x681de2c5 is 1746789061, the second 11:11:01
  // of now_. Bytes 7 and 8 hold the half second as 0x7fff = 32767.
  const Datagram expected =
      Hex("03 0a 01 68 1d e2 c5 7f ff 07 00 03 00 00 1e ff"
          "00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(BytesOf(handler_->Buffer()), expected);
  for (int i = 0; i < 7; ++i) outgoing_.Pop(std::stop_token{});
  EXPECT_EQ(outgoing_.Pop(std::stop_token{}), expected);
}

TEST(GetTicks, CountsWholeMicrosecondsInSixtyFiveThousandFiveHundredThirtyFifths) {
  // Both steps round down: 15999 ns is 15 whole microseconds and gives 15 * 65535 / 1000000 =
  // 0.98, so 0, while 16 us gives 1.05, so 1. The last microsecond of a second gives 65534.9, so
  // 65535 is not reached.
  const struct {
    nanoseconds within;
    std::uint16_t ticks;
  } cases[] = {{0ns, 0},       {15999ns, 0},      {16us, 1},
               {500ms, 32767}, {999999us, 65534}, {999999999ns, 65534}};
  for (const auto& c : cases) {
    const auto t =
        sys_days{2025y / 5 / 9} + 11h + 1s + duration_cast<system_clock::duration>(c.within);
    EXPECT_EQ(GetTicks(t), c.ticks) << c.within.count();
  }
  // Before 1970 the fraction still counts forward within its second.
  EXPECT_EQ(GetTicks(system_clock::time_point{} - 500ms), 32767);
}

TEST_F(RequestHandlerTest, LifeSignalStartsAtZeroAndWraps) {
  EXPECT_EQ(handler_->NewRequestMessage(now_).life_signal, 0);
  // Calls 2 to 255 take the values 1 to 254, which leaves 255 for the next one.
  for (int i = 2; i < 256; ++i) handler_->NewRequestMessage(now_);
  EXPECT_EQ(handler_->NewRequestMessage(now_).life_signal, 255);  // the 256th
  EXPECT_EQ(handler_->NewRequestMessage(now_).life_signal, 0);    // the 257th
}

TEST_F(RequestHandlerTest, SecondsOutsideThirtyTwoBitsAreSentAsZero) {
  logging::LogCapture logs;
  // The last second that fits a signed 32-bit field; its fraction does not push it over the limit.
  now_ = UTC(2038, 1, 19, 3, 14, 7, 999999);
  EXPECT_EQ(handler_->NewRequestMessage(now_).timestamp_seconds, 2147483647);
  EXPECT_TRUE(logs.Records().empty());

  now_ = UTC(2038, 1, 19, 3, 14, 8, 500000);
  ASSERT_TRUE(handler_->Handle(false).has_value());
  // Only the seconds become zero, the half second stays 7f ff. The life signal is 01 because the
  // direct NewRequestMessage call above took 0.
  EXPECT_EQ(BytesOf(handler_->Buffer()), Hex("03 0a 01 00 00 00 00 7f ff 01 00 03 00 00 1e ff"
                                             "00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_TRUE(logs.Contains(logging::Level::kError,
                            "Unix timestamp was too big to fit in RequestMessage: 2147483648"));
}

TEST_F(RequestHandlerTest, SecondsBefore1970AreSentNegative) {
  now_ = UTC(1969, 12, 31, 23, 59, 59, 0);
  EXPECT_EQ(handler_->NewRequestMessage(now_).timestamp_seconds, -1);
}

TEST_F(RequestHandlerTest, EveryHandleIsCountedAndQueuedAsACopy) {
  // Other tests in this process raise the same counter, so its growth is checked and not its
  // total.
  const auto sent = RateValue("ToRS_DHS", "md030a_sent_ok");
  ASSERT_TRUE(handler_->Handle(false).has_value());
  now_ += 1s;
  ASSERT_TRUE(handler_->Handle(false).has_value());
  EXPECT_EQ(RateValue("ToRS_DHS", "md030a_sent_ok"), sent + 2);
  const auto first = outgoing_.Pop(std::stop_token{}).value();
  const auto second = outgoing_.Pop(std::stop_token{}).value();
  EXPECT_EQ(first.size(), kRequestMessageSize);
  // If the queue held views of one reused buffer, both datagrams would show life signal 1 and the
  // later second.
  EXPECT_EQ(first[9], 0);
  EXPECT_EQ(second[9], 1);
  EXPECT_EQ(second[6], first[6] + 1);
}

TEST_F(RequestHandlerTest, RetransmitSendsThePreviousDatagramAgain) {
  ASSERT_TRUE(handler_->Handle(false).has_value());
  // A rebuilt datagram would carry later seconds and life signal 1, so equal bytes show that the
  // old one went out again.
  now_ += 3s;
  ASSERT_TRUE(handler_->Handle(true).has_value());
  EXPECT_EQ(outgoing_.Pop(std::stop_token{}), outgoing_.Pop(std::stop_token{}));
  EXPECT_EQ(handler_->LifeSignal(), 1);
}

TEST_F(RequestHandlerTest, EleventhDatagramWaitsForRoomUntilStop) {
  DatagramQueue outgoing(kDatagramQueueCapacity);
  std::stop_source stop;
  auto handler = NewRequestHandler(outgoing, stop.get_token(), FixedClock());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(handler->Handle(false).has_value());
  // The stop may come before or during the wait for room. Handle must report success either way,
  // and the size below shows that the eleventh datagram was not queued.
  std::thread eleventh([&] { EXPECT_TRUE(handler->Handle(false).has_value()); });
  stop.request_stop();
  eleventh.join();
  EXPECT_EQ(outgoing.size(), 10u);
}

// Records the moments of its calls; fails the calls it is told to fail.
class RecordingRequests final : public RequestSenderHandler {
 public:
  // Set this and first_call_takes before the loop starts, because Handle reads them on the
  // worker's thread and tests write them without the lock.
  int fail_first = 0;
  steady_clock::duration first_call_takes{};

  Status Handle(bool retransmit) override {
    std::unique_lock lock(mu_);
    calls_.push_back({steady_clock::now(), retransmit});
    cv_.notify_all();
    // The lock is dropped for the sleep so that a test can see the first call while it is still
    // running.
    if (calls_.size() == 1 && first_call_takes > 0s) {
      lock.unlock();
      std::this_thread::sleep_for(first_call_takes);  // a slow builder
      lock.lock();
      released_ = steady_clock::now();
    }
    // The current call is already in calls_, so fail_first = 1 fails call 1 and lets call 2
    // succeed.
    if (static_cast<int>(calls_.size()) <= fail_first) return Fail(Error("no room"));
    return {};
  }

  bool WaitForCalls(std::size_t n, milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
  }

  struct Call {
    steady_clock::time_point at;
    bool retransmit;
  };
  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  steady_clock::time_point Released() const {
    std::lock_guard lock(mu_);
    return released_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  steady_clock::time_point released_{};
};

TEST(WatchdogRequestSender, CallsOncePerIntervalStartingOneIntervalAfterStart) {
  logging::LogCapture logs;
  RecordingRequests requests;
  Workers workers;
  const auto interval = 30ms;
  const auto start = steady_clock::now();
  StartWatchdog(workers, requests, interval);
  ASSERT_TRUE(requests.WaitForCalls(3));
  workers.StopAndWait();
  const auto calls = requests.Calls();
  for (std::size_t i = 0; i < 3; ++i) {
    // The calls are due no earlier than 30, 60 and 90 ms after start. There is no upper bound,
    // since a busy machine may delay them.
    EXPECT_GE(calls[i].at - start, interval * (i + 1)) << i;
    EXPECT_FALSE(calls[i].retransmit);
  }
  EXPECT_TRUE(logs.Contains(logging::Level::kInfo, "watchdog request sender shutdown"));
}

TEST(WatchdogRequestSender, RetransmitsAfterAFailedCall) {
  logging::LogCapture logs;
  RecordingRequests requests;
  requests.fail_first = 1;
  Workers workers;
  StartWatchdog(workers, requests, 5ms);
  ASSERT_TRUE(requests.WaitForCalls(3));
  workers.StopAndWait();
  const auto calls = requests.Calls();
  EXPECT_FALSE(calls[0].retransmit);
  // Call 1 fails, call 2 repeats its datagram and succeeds, and call 3 asks for a new one again.
  EXPECT_TRUE(calls[1].retransmit);
  EXPECT_FALSE(calls[2].retransmit);
  bool logged = false;
  for (const auto& r : logs.Records()) {
    if (r.message == "Handler reported an error") logged = r.FieldValue("error") == "no room";
  }
  EXPECT_TRUE(logged);
}

TEST(WatchdogRequestSender, TicksMissedDuringASlowCallAreNotMadeUp) {
  RecordingRequests requests;
  const auto interval = 20ms;
  // The first call runs from about 20 ms to 180 ms, while 8 ticks of 20 ms go by.
  requests.first_call_takes = interval * 8;
  Workers workers;
  StartWatchdog(workers, requests, interval);
  ASSERT_TRUE(requests.WaitForCalls(2));
  std::this_thread::sleep_for(interval * 3 / 2);  // one more grid point at most
  workers.StopAndWait();
  // One waiting tick fires at once, then the grid goes on: far fewer than the 8 missed ones.
  std::size_t after = 0;
  // The slow call began before Released(), so it is not counted itself.
  for (const auto& c : requests.Calls()) after += c.at >= requests.Released();
  EXPECT_GE(after, 1u);
  EXPECT_LE(after, 3u);
}

TEST(WatchdogRequestSender, StopEndsTheLoopBeforeTheFirstTick) {
  RecordingRequests requests;
  Workers workers;
  StartWatchdog(workers, requests, 1h);
  // Returns promptly only if the stop also interrupts the wait for a tick, which is an hour away
  // here.
  workers.StopAndWait();
  EXPECT_TRUE(requests.Calls().empty());
}

TEST(WatchdogRequestSender, NonPositiveIntervalSendsNothing) {
  logging::LogCapture logs;
  RecordingRequests requests;
  Workers workers;
  StartWatchdog(workers, requests, 0s);
  EXPECT_TRUE(logs.WaitFor("request interval must be positive, no request is sent", 5s));
  workers.StopAndWait();
  EXPECT_TRUE(requests.Calls().empty());
  EXPECT_TRUE(logs.Contains(logging::Level::kInfo, "watchdog request sender shutdown"));
}

}  // namespace
}  // namespace korvane::dhs::v1
