#include "dhs/v1/watchdogs.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "dhs/v1/frames.hpp"
#include "dhs/v1/receive_frame.hpp"
#include "dhs/v1/receive_md0c.hpp"
#include "dhs/v1/receive_pd0c.hpp"
#include "logging/testing.hpp"
#include "v1_test_support.hpp"

namespace korvane::dhs::v1 {
namespace {

using namespace testing;
using namespace std::chrono;
using namespace std::chrono_literals;
namespace dst = devicestatus;

std::size_t CountOf(const logging::LogCapture& logs, std::string_view message) {
  std::size_t n = 0;
  for (const auto& r : logs.Records()) n += r.message == message;
  return n;
}

std::optional<Datagram> PopWithin(DatagramQueue& q, milliseconds timeout = 5s) {
  return q.PopUntil(steady_clock::now() + timeout, std::stop_token{}).item;
}

struct DistributorTest : ::testing::Test {
  logging::LogCapture logs;
  Workers workers;
  std::shared_ptr<DatagramQueue> hand_over = std::make_shared<DatagramQueue>(0);
  std::shared_ptr<DatagramQueue> md0c = std::make_shared<DatagramQueue>(kDatagramQueueCapacity);
  std::shared_ptr<DatagramQueue> pd0c = std::make_shared<DatagramQueue>(kDatagramQueueCapacity);

  void SetUp() override { DatagramDistributor(workers.Token(), workers.wg, hand_over, md0c, pd0c); }
  void TearDown() override { workers.StopAndWait(); }
};

TEST_F(DistributorTest, SizeAloneSelectsTheKind) {
  const auto nok = RateValue("FromRS_DHS", "received_nok");
  enum Kind { kDropped, kToMD0C, kToPD0C };
  const struct {
    std::size_t size;
    Kind kind;
  } cases[] = {{68, kDropped}, {69, kToPD0C},  {70, kDropped}, {93, kDropped},
               {94, kToMD0C},  {95, kDropped}, {0, kDropped},  {65507, kDropped}};
  for (const auto& c : cases) {
    // The content is never looked at: a PD0C-sized datagram full of MD0C bytes is PD0C.
    Datagram d(c.size, 0x0c);
    ASSERT_TRUE(hand_over->Push(d, std::stop_token{}));
    switch (c.kind) {
      case kToMD0C:
        EXPECT_EQ(PopWithin(*md0c), d);
        break;
      case kToPD0C:
        EXPECT_EQ(PopWithin(*pd0c), d);
        break;
      case kDropped:
        EXPECT_TRUE(logs.WaitFor(fmt::format("Dropping message with invalid size {}", c.size), 5s));
        break;
    }
  }
  // The distributor handles one datagram at a time, so this one passing means all are done.
  ASSERT_TRUE(hand_over->Push(Datagram(69), std::stop_token{}));
  ASSERT_TRUE(PopWithin(*pd0c).has_value());
  EXPECT_EQ(md0c->size() + pd0c->size(), 0u);
  EXPECT_EQ(RateValue("FromRS_DHS", "received_nok"), nok + 6);
  EXPECT_TRUE(logs.Contains(logging::Level::kWarning, "Dropping message with invalid size 65507"));
  EXPECT_TRUE(logs.Contains(logging::Level::kDebug, "Got PD0C datagram"));
  EXPECT_TRUE(logs.Contains(logging::Level::kDebug, "Got MD0C datagram"));
}

TEST_F(DistributorTest, StopReleasesAWaitOnAFullTargetQueue) {
  for (std::size_t i = 0; i < kDatagramQueueCapacity; ++i) {
    ASSERT_TRUE(md0c->TryPush(Datagram(94)));
  }
  ASSERT_TRUE(hand_over->Push(Datagram(94), std::stop_token{}));  // now waits for room
  workers.StopAndWait();
  EXPECT_EQ(md0c->size(), kDatagramQueueCapacity);
  EXPECT_EQ(CountOf(logs, "datagram distributor shutdown"), 1u);
}

// Records the calls of both PD0C handlers in one sequence: 'F' a frame, 'T' a time-out.
class Recorder {
 public:
  struct Frame final : FrameHandler {
    Recorder* r;
    bool failing = false;
    explicit Frame(Recorder* rec) : r(rec) {}
    Status Handle(Bytes datagram) override {
      r->Add('F', datagram.size());
      if (failing) return Fail(Error("bad frame"));
      return {};
    }
  };
  struct Timeout final : TimeoutHandler {
    Recorder* r;
    explicit Timeout(Recorder* rec) : r(rec) {}
    void Handle() override { r->Add('T', 0); }
  };

  std::shared_ptr<Frame> frame = std::make_shared<Frame>(this);
  std::shared_ptr<Timeout> timeout = std::make_shared<Timeout>(this);

  void Add(char what, std::size_t size) {
    std::lock_guard lock(mu_);
    events_ += what;
    sizes_.push_back(size);
    times_.push_back(steady_clock::now());
    cv_.notify_all();
  }
  // Waits until `n` events have happened; returns them.
  std::string WaitFor(std::size_t n, milliseconds within = 5s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, within, [&] { return events_.size() >= n; });
    return events_;
  }
  std::string Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<steady_clock::time_point> Times() const {
    std::lock_guard lock(mu_);
    return times_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string events_;
  std::vector<std::size_t> sizes_;
  std::vector<steady_clock::time_point> times_;
};

struct PD0CWatchdogTest : ::testing::Test {
  logging::LogCapture logs;
  Workers workers;
  Recorder recorder;
  std::shared_ptr<DatagramQueue> pd0c = std::make_shared<DatagramQueue>(kDatagramQueueCapacity);

  void Start(steady_clock::duration timeout) {
    WatchdogPD0CHandler(workers.Token(), workers.wg, pd0c, recorder.frame, recorder.timeout,
                        timeout);
  }
  void TearDown() override {
    workers.StopAndWait();
    EXPECT_EQ(CountOf(logs, "watchdog handler shutdown"), 1u);
  }
};

TEST_F(PD0CWatchdogTest, SilenceReportsOfflineEveryTimeout) {
  const auto timeout = 40ms;
  const auto begin = steady_clock::now();
  Start(timeout);
  EXPECT_EQ(recorder.WaitFor(3), "TTT");
  const auto times = recorder.Times();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_GE(times[i] - begin, timeout * (i + 1)) << i;
}

TEST_F(PD0CWatchdogTest, EachDatagramRestartsTheSilence) {
  const auto timeout = 150ms;
  recorder.frame->failing = true;  // undecodable ones count as signs of life too
  Start(timeout);
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(pd0c->Push(Datagram(69), std::stop_token{}));
    std::this_thread::sleep_for(timeout / 5);  // the DHS sending well within the timeout
  }
  EXPECT_EQ(recorder.WaitFor(15), std::string(15, 'F'));
  EXPECT_EQ(CountOf(logs, "Handler reported an error"), 15u);
  for (const auto& r : logs.Records()) {
    if (r.message == "Handler reported an error") {
      EXPECT_EQ(r.FieldValue("error"), "bad frame");
    }
  }
}

TEST_F(PD0CWatchdogTest, ADatagramAfterTheTimeoutFollowsExactlyOneOfflineReport) {
  Start(200ms);
  ASSERT_TRUE(pd0c->Push(Datagram(69), std::stop_token{}));
  ASSERT_EQ(recorder.WaitFor(2), "FT");
  ASSERT_TRUE(pd0c->Push(Datagram(69), std::stop_token{}));
  EXPECT_EQ(recorder.WaitFor(3), "FTF");
  // The silence counts again from the last datagram.
  EXPECT_EQ(recorder.WaitFor(4), "FTFT");
  const auto times = recorder.Times();
  EXPECT_GE(times[3] - times[2], 200ms);
}

TEST_F(PD0CWatchdogTest, NonPositiveTimeoutSwitchesOfflineReportsOff) {
  Start(0s);
  ASSERT_TRUE(pd0c->Push(Datagram(69), std::stop_token{}));
  EXPECT_EQ(recorder.WaitFor(1), "F");
  EXPECT_TRUE(logs.Contains(logging::Level::kError,
                            "PD0C timeout must be positive, offline reports are off"));
  EXPECT_EQ(recorder.Events(), "F");
}

TEST(PD0CWatchdog, StopReleasesAnOfflineReportWaitingOnAFullQueue) {
  logging::LogCapture logs;
  dst::DeviceStatusQueue full(1);
  ASSERT_TRUE(full.TryPush(dst::DeviceStatus{}));
  Workers workers;
  auto pd0c = std::make_shared<DatagramQueue>(kDatagramQueueCapacity);
  WatchdogPD0CHandler(workers.Token(), workers.wg, pd0c,
                      NewReceivePD0CHandler(full, "1", workers.Token(), FixedClock()),
                      NewReceivePD0CTimeoutHandler(full, "1", workers.Token(), FixedClock()), 1ms);
  ASSERT_TRUE(logs.WaitFor("Generating PD0C DeviceStatus offline message", 5s));
  workers.StopAndWait();
  EXPECT_EQ(full.size(), 1u);
  EXPECT_EQ(CountOf(logs, "watchdog handler shutdown"), 1u);
}

TEST(MD0CWatchdog, FeedsEveryDatagramToItsHandlerAndLogsErrors) {
  logging::LogCapture logs;
  Recorder recorder;
  recorder.frame->failing = true;
  Workers workers;
  auto md0c = std::make_shared<DatagramQueue>(kDatagramQueueCapacity);
  WatchdogMD0CHandler(workers.Token(), workers.wg, md0c, recorder.frame);
  ASSERT_TRUE(md0c->Push(Datagram(94), std::stop_token{}));
  ASSERT_TRUE(md0c->Push(Datagram(94), std::stop_token{}));
  EXPECT_EQ(recorder.WaitFor(2), "FF");
  workers.StopAndWait();
  EXPECT_EQ(CountOf(logs, "MC0C handler reported an error"), 2u);
  EXPECT_EQ(CountOf(logs, "watchdog MC0C handler shutdown"), 1u);
}

TEST(MD0CWatchdog, StopReleasesAHandlerWaitingOnAFullQueue) {
  logging::LogCapture logs;
  dst::DeviceStatusQueue full(1);
  ASSERT_TRUE(full.TryPush(dst::DeviceStatus{}));
  Workers workers;
  auto md0c = std::make_shared<DatagramQueue>(kDatagramQueueCapacity);
  WatchdogMD0CHandler(workers.Token(), workers.wg, md0c,
                      NewReceiveMD0CHandler(full, "1", workers.Token(), FixedClock()));
  ASSERT_TRUE(md0c->Push(Datagram(94), std::stop_token{}));
  ASSERT_TRUE(
      logs.WaitFor("Generating DeviceStatus message for RSU 1 at " + std::string(kStamp), 5s));
  workers.StopAndWait();
  EXPECT_EQ(CountOf(logs, "watchdog MC0C handler shutdown"), 1u);
}

}  // namespace
}  // namespace korvane::dhs::v1
