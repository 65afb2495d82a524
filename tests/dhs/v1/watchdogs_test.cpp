/*
 * Checks how a distributor sorts datagrams by size alone, hands them to the PD0C or MD0C handler,
 * and reports offline when no PD0C-sized datagram has come for a set time. A recorder stands
 * behind the three handlers and writes their calls as one string of letters, so a test can compare
 * order and number at once. The first group of tests calls Receive, Expire and Shutdown directly
 * on the test's thread. The second runs the distributor on a UDP listener's loop over loopback,
 * where the silence deadline fires by itself and the loop must be stopped before the distributor
 * is destroyed.
 */
#include "dhs/v1/watchdogs.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "devicestatus/device_status.hpp"
#include "dhs/v1/frames.hpp"
#include "dhs/v1/receive_frame.hpp"
#include "dhs/v1/receive_pd0c.hpp"
#include "dhs/v1/receive_pd0c_timeout.hpp"
#include "logging/testing.hpp"
#include "support/loopback.hpp"
#include "v1_test_support.hpp"

namespace korvane::dhs::v1 {
namespace {

using namespace testing;
using namespace std::chrono;
using namespace std::chrono_literals;
namespace dst = devicestatus;
using TimePoint = steady_clock::time_point;

// Records the calls of the three handlers in one sequence: 'M' an MD0C datagram, 'P' a PD0C
// datagram, 'T' an offline report.
class Recorder {
 public:
  struct Frame final : FrameHandler {
    // Points back to the Recorder that contains this handler. The mutex in Recorder rules out
    // copying and moving it, so the pointer stays valid.
    Recorder* r;
    char kind;
    bool failing = false;
    Frame(Recorder* rec, char k) : r(rec), kind(k) {}
    Status Handle(Bytes) override {
      // Recorded before the failure is returned, so failing calls show up in the events too.
      r->Add(kind);
      if (failing) return Fail(Error("bad frame"));
      return {};
    }
  };
  struct Timeout final : TimeoutHandler {
    Recorder* r;
    explicit Timeout(Recorder* rec) : r(rec) {}
    void Handle() override { r->Add('T'); }
  };

  Frame md0c{this, 'M'};
  Frame pd0c{this, 'P'};
  Timeout offline{this};

  void Add(char what) {
    std::lock_guard lock(mu_);
    // Letter and time are added under one lock, so events_[i] and times_[i] describe the same
    // call. Tests use a position found in the string as an index into Times().
    events_ += what;
    times_.push_back(steady_clock::now());
    cv_.notify_all();
  }
  // Waits until `n` events have happened; returns them.
  std::string WaitFor(std::size_t n, milliseconds within = 5s) {
    std::unique_lock lock(mu_);
    // A timeout is not reported: the caller gets the events so far and its comparison fails on the
    // shorter string. The result can also be longer than n if more events have come by then.
    cv_.wait_for(lock, within, [&] { return events_.size() >= n; });
    return events_;
  }
  std::string Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<TimePoint> Times() const {
    std::lock_guard lock(mu_);
    return times_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string events_;
  std::vector<TimePoint> times_;
};

struct DistributorTest : ::testing::Test {
  logging::LogCapture logs;
  Recorder recorder;
  std::optional<DatagramDistributor> made;
  // A distributor with this silence timeout in place of the one before.
  DatagramDistributor& With(steady_clock::duration timeout) {
    // Destroys the previous distributor and builds the new one in the same storage inside made.
    made.emplace(recorder.md0c, recorder.pd0c, recorder.offline, timeout);
    return *made;
  }
  // Refers to the object inside made, so after another With() call the same name means the new
  // distributor. It is declared last because its initializer already uses recorder and made. The
  // hour keeps the silence deadline far away from tests that do not care about it.
  DatagramDistributor& distributor = With(1h);
};

TEST_F(DistributorTest, SizeAloneSelectsTheKind) {
  const auto nok = RateValue("FromRS_DHS", "received_nok");
  const struct {
    std::size_t size;
    // The string grows over the whole table: only 69 adds a P and only 94 adds an M, and the other
    // sizes leave it as it was.
    const char* events;  // after this datagram
  } cases[] = {{68, ""},   {69, "P"}, {70, "P"},  {93, "P"},    {94, "PM"},
               {95, "PM"}, {0, "PM"}, {30, "PM"}, {3000, "PM"}, {65507, "PM"}};
  int invalid = 0;
  for (const auto& c : cases) {
    // The content is never looked at: a PD0C-sized datagram full of MD0C bytes is PD0C.
    EXPECT_TRUE(distributor.Receive(Datagram(c.size, 0x0c), std::stop_token{}));
    EXPECT_EQ(recorder.Events(), c.events) << c.size;
    if (c.size != 69 && c.size != 94) {
      // The first five of a minute are written; later ones are counted for the summary.
      EXPECT_EQ(logs.Contains(logging::Level::kWarning,
                              fmt::format("Dropping message with invalid size {}", c.size)),
                ++invalid <= 5)
          << c.size;
    }
  }
  // All eight invalid sizes count, including the three that were not logged.
  EXPECT_EQ(RateValue("FromRS_DHS", "received_nok"), nok + 8);
  EXPECT_TRUE(logs.Contains(logging::Level::kDebug, "Got PD0C datagram"));
  EXPECT_TRUE(logs.Contains(logging::Level::kDebug, "Got MD0C datagram"));
}

TEST_F(DistributorTest, HandlerErrorsAreLoggedAndTheNextDatagramIsHandled) {
  recorder.md0c.failing = recorder.pd0c.failing = true;
  distributor.Receive(Datagram(69), {});
  distributor.Receive(Datagram(94), {});
  distributor.Receive(Datagram(69), {});
  EXPECT_EQ(recorder.Events(), "PMP");
  // The two kinds log different texts: two failures of 69 bytes under this one, and one failure of
  // 94 bytes under the next.
  EXPECT_EQ(logs.Count("Handler reported an error"), 2u);
  EXPECT_EQ(logs.Count("MC0C handler reported an error"), 1u);
  for (const auto& r : logs.Records()) {
    if (r.message.find("reported an error") != std::string::npos) {
      EXPECT_EQ(r.level, logging::Level::kError);
      EXPECT_EQ(r.FieldValue("error"), "bad frame");
    }
  }
}

// The records whose message begins with `prefix`.
std::vector<logging::LogCapture::Record> Starting(const logging::LogCapture& logs,
                                                  std::string_view prefix) {
  std::vector<logging::LogCapture::Record> found;
  for (auto& r : logs.Records()) {
    // Only the beginning is compared because a size or a count that varies follows it in the
    // message.
    if (r.message.starts_with(prefix)) found.push_back(std::move(r));
  }
  return found;
}

TEST_F(DistributorTest, FloodsLogTheFirstFewAndOneSummaryWhileEveryDatagramIsCounted) {
  const auto nok = RateValue("FromRS_DHS", "received_nok");
  recorder.pd0c.failing = recorder.md0c.failing = true;
  constexpr int kFlood = 3000;
  for (int i = 0; i < kFlood; ++i) {
    // Wrong sizes of every kind share one throttle; failing handlers have one each.
    distributor.Receive(Datagram(i % 2 == 0 ? 68 : 3000), {});
    // 40 failures give 5 written lines and 35 held back. The 3 failures of the other handler stay
    // below the limit, so nothing of theirs is held back.
    if (i < 40) distributor.Receive(Datagram(69), {});
    if (i < 3) distributor.Receive(Datagram(94), {});
  }
  EXPECT_EQ(RateValue("FromRS_DHS", "received_nok"), nok + kFlood);
  EXPECT_EQ(Starting(logs, "Dropping message with invalid size").size(), 5u);
  EXPECT_EQ(logs.Count("Handler reported an error"), 5u);
  EXPECT_EQ(logs.Count("MC0C handler reported an error"), 3u);
  EXPECT_TRUE(Starting(logs, "suppressed").empty()) << "the minute has not passed yet";

  // What is held back is reported when the listener's loop ends, before the shutdown lines.
  distributor.Shutdown();
  const auto summaries = Starting(logs, "suppressed");
  // There are two summaries and not three, because a throttle that held nothing back writes none.
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].level, logging::Level::kWarning);
  EXPECT_TRUE(summaries[0].message.starts_with(
      "suppressed 2995 repeats of \"Dropping message with invalid size\" in the last "))
      << summaries[0].message;
  EXPECT_EQ(summaries[0].FieldValue("suppressed"), "2995");
  EXPECT_EQ(summaries[1].level, logging::Level::kError);
  EXPECT_TRUE(
      summaries[1].message.starts_with("suppressed 35 repeats of \"Handler reported an error\""))
      << summaries[1].message;
  // The last record must be a shutdown line, which shows that the summaries were written before
  // it.
  const auto records = logs.Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().message, "watchdog handler shutdown");
}

TEST_F(DistributorTest, OnlyProcessDataRestartsTheSilence) {
  recorder.pd0c.failing = true;  // undecodable ones are signs of life too
  const auto timeout = 10s;
  const auto begin = steady_clock::now();
  With(timeout);
  // The start of the silence lies between begin and now, so the first deadline is bracketed by
  // those two moments plus the timeout.
  const TimePoint first = distributor.NextDeadline();
  EXPECT_GE(first, begin + timeout);
  EXPECT_LE(first, steady_clock::now() + timeout);

  // Lets the clock move on, so that a wrongly restarted silence would give a deadline different
  // from first.
  std::this_thread::sleep_for(5ms);
  // One MD0C size and two invalid sizes: none of them may move the deadline.
  for (std::size_t size : {94, 70, 0}) {
    distributor.Receive(Datagram(size), {});
    EXPECT_EQ(distributor.NextDeadline(), first) << size;
  }
  const auto before_pd0c = steady_clock::now();
  distributor.Receive(Datagram(69), {});
  // The deadline moves although the handler fails, since the arrival counts and not the decoding.
  EXPECT_GE(distributor.NextDeadline(), before_pd0c + timeout);

  // The offline report starts the next silence once it has been handed on.
  const auto before_offline = steady_clock::now();
  EXPECT_TRUE(distributor.Expire({}));
  // The sizes 70 and 0 reached no handler and left no letter.
  EXPECT_EQ(recorder.Events(), "MPT");
  EXPECT_GE(distributor.NextDeadline(), before_offline + timeout);
}

TEST_F(DistributorTest, NonPositiveTimeoutSwitchesOfflineReportsOff) {
  With(0s);
  EXPECT_EQ(distributor.NextDeadline(), TimePoint::max());
  distributor.Receive(Datagram(69), {});
  // A received PD0C must not restart a silence that is switched off: now plus 0 s would be a
  // deadline that has already passed.
  EXPECT_EQ(distributor.NextDeadline(), TimePoint::max());
  EXPECT_TRUE(logs.Contains(logging::Level::kError,
                            "PD0C timeout must be positive, offline reports are off"));
}

// The distributor on a real listener's loop: datagrams over loopback, the silence timer as a
// deadline of the same loop.
struct DistributorLoopTest : ::testing::Test {
  logging::LogCapture logs;
  Recorder recorder;
  Workers workers;
  std::unique_ptr<DatagramDistributor> distributor;
  std::unique_ptr<udp::UDPListener> listener;

  void Start(steady_clock::duration timeout) {
    // Made before the listener, which is given a reference to it and calls it from its loop.
    distributor = std::make_unique<DatagramDistributor>(recorder.md0c, recorder.pd0c,
                                                        recorder.offline, timeout);
    // Port 0 lets the system choose a free port, so tests do not collide; Send asks the listener
    // which one it got.
    auto l = udp::NewUDPListener("127.0.0.1:0", *distributor, 5s);
    ASSERT_TRUE(l.has_value());
    listener = std::move(*l);
    listener->Start(workers.Token(), workers.wg);
  }
  // Zero bytes are enough as content, because only the size decides where a datagram goes.
  void Send(std::size_t size) { testsupport::UDPSend(listener->Port(), Datagram(size, 0)); }
  void TearDown() override {
    // Members are destroyed in reverse order, listener and distributor before workers, so the stop
    // in the Workers destructor would come too late for a loop that still uses them.
    workers.StopAndWait();
    for (const char* line : {"datagram distributor shutdown", "watchdog MC0C handler shutdown",
                             "watchdog handler shutdown"}) {
      // Exactly one line each shows that the loop ended and shut the distributor down once, also
      // when the test had already stopped it.
      EXPECT_EQ(logs.Count(line), 1u) << line;
    }
  }
};

TEST_F(DistributorLoopTest, SilenceReportsOfflineEveryTimeout) {
  const auto timeout = 40ms;
  const auto begin = steady_clock::now();
  Start(timeout);
  EXPECT_EQ(recorder.WaitFor(3), "TTT");
  const auto times = recorder.Times();
  // The reports come no earlier than 40, 80 and 120 ms after begin, so each one has started a new
  // silence.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_GE(times[i] - begin, timeout * (i + 1)) << i;
}

TEST_F(DistributorLoopTest, DiagnosticTrafficDoesNotHideProcessDataSilence) {
  const auto timeout = 150ms;
  const auto begin = steady_clock::now();
  Start(timeout);
  // An MD0C every 10 ms would put the report off for ever if it restarted the 150 ms silence; the
  // 5 s limit ends the loop in that case.
  while (recorder.Events().find('T') == std::string::npos && steady_clock::now() - begin < 5s) {
    Send(94);
    std::this_thread::sleep_for(10ms);
  }
  const auto events = recorder.Events();
  const auto offline = events.find('T');
  ASSERT_NE(offline, std::string::npos);
  // The position of the T equals the number of M events before it.
  EXPECT_GT(offline, 5u);  // many MD0C datagrams before it
  EXPECT_GE(recorder.Times()[offline] - begin, timeout);
  EXPECT_LT(recorder.Times()[offline] - begin, timeout + 1s);
}

TEST_F(DistributorLoopTest, EachDatagramRestartsTheSilence) {
  const auto timeout = 400ms;
  Start(timeout);
  // 15 datagrams 40 ms apart span about 600 ms, longer than the 400 ms timeout. Without a restart
  // at each one, a T would appear among the P events.
  for (int i = 0; i < 15; ++i) {
    Send(69);
    std::this_thread::sleep_for(timeout / 10);  // the DHS sending well within the timeout
  }
  EXPECT_EQ(recorder.WaitFor(15), std::string(15, 'P'));
}

TEST_F(DistributorLoopTest, ADatagramAfterTheTimeoutFollowsExactlyOneOfflineReport) {
  Start(200ms);
  Send(69);
  ASSERT_EQ(recorder.WaitFor(2), "PT");
  Send(69);
  EXPECT_EQ(recorder.WaitFor(3), "PTP");
  // The silence counts again from the last datagram.
  EXPECT_EQ(recorder.WaitFor(4), "PTPT");
  const auto times = recorder.Times();
  // Counted from the first report instead of the second datagram, this gap would be shorter than
  // 200 ms.
  EXPECT_GE(times[3] - times[2], 200ms);
}

TEST_F(DistributorLoopTest, StopReleasesAnOfflineReportWaitingOnAFullQueue) {
  // The queue is full from the start, so the report made after 1 ms finds no room and holds up the
  // listener's loop.
  dst::DeviceStatusQueue full(1);
  ASSERT_TRUE(full.TryPush("waiting"));
  auto md0c = NewReceiveMD0CHandler(full, "1", workers.Token(), FixedClock());
  auto pd0c = NewReceivePD0CHandler(full, "1", workers.Token(), FixedClock());
  // The handler waits on the same stop token as the loop, so one request releases the wait and
  // ends the loop.
  auto offline = NewReceivePD0CTimeoutHandler(full, "1", workers.Token(), FixedClock());
  distributor = std::make_unique<DatagramDistributor>(*md0c, *pd0c, *offline, 1ms);
  auto l = udp::NewUDPListener("127.0.0.1:0", *distributor, 5s);
  ASSERT_TRUE(l.has_value());
  listener = std::move(*l);
  listener->Start(workers.Token(), workers.wg);
  // Makes sure that the loop has reached the offline handler before the stop is requested.
  ASSERT_TRUE(logs.WaitFor("Generating PD0C DeviceStatus offline message", 5s));
  // Must happen inside the test, because the queue and the handlers are locals and are gone when
  // TearDown runs.
  workers.StopAndWait();
  // Only the entry put in at the start is left: the stopped report was not queued.
  EXPECT_EQ(full.size(), 1u);
  EXPECT_EQ(logs.Count("watchdog handler shutdown"), 1u);
}

}  // namespace
}  // namespace korvane::dhs::v1
