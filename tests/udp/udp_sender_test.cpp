/*
 * Runs a Sender in the background and checks how it treats queued datagrams, a host that does not
 * resolve and a stop request. The tests push into an OutgoingQueue, a loopback socket or a stub
 * resolver plays the far side, and the outcome is read from captured log lines, metrics and
 * collected fatal reports. The wait group tells when the loop has ended, so whatever the loop
 * writes last is checked only after a Wait or a Stop.
 */
#include "udp/udp_sender.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "common/wait_group.hpp"
#include "logging/testing.hpp"
#include "metrics/testing.hpp"
#include "support/loopback.hpp"
#include "support/metrics_probe.hpp"

namespace korvane::udp {
namespace {

using namespace std::chrono_literals;

// A local UDP socket standing in for the DHS.
using DHS = testsupport::UDPPeer;

// For tests in which nothing fatal may happen: a report marks the test as failed but lets it run
// on to its shutdown steps.
ReportFatal Unexpected() {
  return [](const Fatal& f) { ADD_FAILURE() << "fatal report: " << f.message; };
}

// A Sender local to a test body is destroyed before TearDown, while the queue, wait group and stop
// source it was given live on in the fixture.
class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ConfigureMetrics(wg_, stop_); }
  // The stop comes before the wait, since a loop still running would keep the wait group from
  // draining. The metrics are reset last, when nothing counted in the group still runs.
  void TearDown() override {
    stop_.request_stop();
    wg_.Wait();
    metrics::ResetForTesting();
  }
  logging::LogCapture logs_;
  std::stop_source stop_;
  WaitGroup wg_;
  OutgoingQueue outgoing_{10};
};

TEST_F(SenderTest, SendsEachQueuedDatagramWholeAndCountsIt) {
  DHS dhs;
  const SenderConfig cfg{"MD03-0A", "127.0.0.1", dhs.Port(), 10s};
  Sender sender(cfg, outgoing_, Unexpected());
  sender.Start(stop_.get_token(), wg_);
  std::vector<std::uint8_t> request(30);
  // The bytes run from 0 to 29, all different, so a cut or shifted datagram shows in the
  // comparison.
  for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(outgoing_.Push(request, stop_.get_token()));
  EXPECT_EQ(dhs.Receive(), request);
  EXPECT_TRUE(logs_.WaitFor(
      fmt::format("Successfully connected to address 127.0.0.1:{}", dhs.Port()), 1000ms));
  stop_.request_stop();
  wg_.Wait();
  EXPECT_TRUE(logs_.Contains("Sending starting"));
  EXPECT_TRUE(logs_.Contains("udp sender shutdown"));
  // The peer can hold the datagram before the sender has counted it, so the sample is read only
  // after the wait above.
  EXPECT_EQ(testsupport::SampleValue(
                "udp_send_count",
                R"(address="127.0.0.1",device="DHS",frame_name="MD03-0A",result="success")"),
            1);
}

TEST_F(SenderTest, FailedWriteIsLoggedAndTheNextDatagramStillGoes) {
  DHS gone;
  const auto port = gone.Port();
  gone.Close();  // the port now answers with "unreachable", reported on a later write
  const SenderConfig cfg{"MD03-0A", "127.0.0.1", port, 10s};
  Sender sender(cfg, outgoing_, Unexpected());
  sender.Start(stop_.get_token(), wg_);
  // One push would not do: the first write can succeed with nobody listening, and the refusal it
  // draws surfaces on a later one.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(outgoing_.Push({1, 2, 3}, stop_.get_token()));
  EXPECT_TRUE(logs_.WaitFor("failed to write udp frame to dhs device", 2000ms));
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  // The deadline turns a sender that no longer reads the queue into a failed expectation instead
  // of an endless loop.
  while (outgoing_.size() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(outgoing_.size(), 0u);
}

// The owner ends its loop: Stop() and the destructor join it while the shared stop never comes.
TEST_F(SenderTest, StopAndDestructorEndTheLoopWithoutTheSharedStop) {
  DHS dhs;
  const SenderConfig cfg{"MD03-0A", "127.0.0.1", dhs.Port(), 10s};
  // Const, and request_stop is a non-const member, so this stop cannot be requested by mistake.
  const std::stop_source never;
  WaitGroup wg;
  {
    Sender sender(cfg, outgoing_, Unexpected());
    sender.Start(never.get_token(), wg);
    ASSERT_TRUE(logs_.WaitFor(
        fmt::format("Successfully connected to address 127.0.0.1:{}", dhs.Port()), 2000ms));
    sender.Stop();
    EXPECT_EQ(wg.Count(), 0);
    EXPECT_TRUE(logs_.Contains("udp sender shutdown"));
    sender.Stop();  // idempotent
  }
  {
    // No Stop here: the closing brace runs the destructor, and the zero count below shows that the
    // loop had ended when it returned.
    Sender dropped(cfg, outgoing_, Unexpected());
    dropped.Start(never.get_token(), wg);
  }
  EXPECT_EQ(wg.Count(), 0);
  EXPECT_FALSE(never.stop_requested());
}

// A resolver that fails as a name lookup would, without asking any name server.
Result<sockaddr_in> NoSuchHost(std::string_view address) {
  // Cuts the port off at the last colon: "dhs.unit.invalid:5000" has it at index 16, which leaves
  // "dhs.unit.invalid". Without a colon the whole address stays.
  return Fail(
      Errorf("lookup {}: Name or service not known", address.substr(0, address.rfind(':'))));
}

// What the sender reports as fatal, in order.
struct FatalReports {
  std::mutex mu;
  std::vector<Fatal> reports;
  ReportFatal Report() {
    // The callback holds a pointer to this object, so the tests declare it before the Sender,
    // which is then destroyed first.
    return [this](Fatal f) {
      std::lock_guard lock(mu);
      reports.push_back(std::move(f));
    };
  }
};

TEST(SenderResolution, UnresolvableAddressIsReportedFatalAfterTheRetryWait) {
  logging::LogCapture logs;
  std::stop_source stop;
  OutgoingQueue q(10);
  FatalReports fatal;
  SenderConfig cfg{.frame_name = "MD03-0A",
                   .dhs_address = "dhs.unit.invalid",
                   .dhs_port = 5000,
                   .retry_wait = 80ms,
                   .resolve = NoSuchHost};
  const auto begin = std::chrono::steady_clock::now();
  WaitGroup wg;
  Sender sender(cfg, q, fatal.Report());
  sender.Start(stop.get_token(), wg);
  // No stop was requested, so this returns only because the sender gives up by itself. The reports
  // can then be read without the lock.
  wg.Wait();
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 80ms);
  ASSERT_EQ(fatal.reports.size(), 1u);
  EXPECT_EQ(fatal.reports[0].message, "lookup dhs.unit.invalid: Name or service not known");
  EXPECT_FALSE(fatal.reports[0].error.has_value());
  EXPECT_TRUE(logs.Contains(logging::Level::kInfo, "Sending starting"));
  EXPECT_FALSE(logs.Contains("udp sender shutdown"));
}

TEST(SenderResolution, ResolvesTheConfiguredHostAndPortOnce) {
  std::stop_source stop;
  OutgoingQueue q(10);
  FatalReports fatal;
  std::vector<std::string> asked;
  SenderConfig cfg{.frame_name = "MD03-0A",
                   .dhs_address = "192.0.2.10",
                   .dhs_port = 5000,
                   .retry_wait = 10s,
                   .resolve = [&](std::string_view address) -> Result<sockaddr_in> {
                     asked.emplace_back(address);
                     // Whatever is asked, the answer is a loopback port, so no datagram leaves for
                     // the configured address.
                     return ResolveUDPAddr("127.0.0.1:9");
                   }};
  WaitGroup wg;
  Sender sender(cfg, q, fatal.Report());
  sender.Start(stop.get_token(), wg);
  ASSERT_TRUE(q.Push({1}, stop.get_token()));
  // The second datagram matters: a lookup for each datagram would leave two entries in `asked`.
  ASSERT_TRUE(q.Push({2}, stop.get_token()));
  while (q.size() > 0) std::this_thread::sleep_for(1ms);
  stop.request_stop();
  sender.Stop();
  EXPECT_EQ(asked, (std::vector<std::string>{"192.0.2.10:5000"}));
  EXPECT_TRUE(fatal.reports.empty());
}

TEST(SenderResolution, StopDuringTheRetryWaitEndsQuietly) {
  logging::LogCapture logs;
  std::stop_source stop;
  OutgoingQueue q(10);
  FatalReports fatal;
  SenderConfig cfg{.frame_name = "MD03-0A",
                   .dhs_address = "dhs.unit.invalid",
                   .dhs_port = 5000,
                   .retry_wait = 10s,
                   .resolve = NoSuchHost};
  const auto begin = std::chrono::steady_clock::now();
  WaitGroup wg;
  Sender sender(cfg, q, fatal.Report());
  sender.Start(stop.get_token(), wg);
  ASSERT_TRUE(logs.WaitFor("Sending starting", 2000ms));
  stop.request_stop();
  sender.Stop();
  // The limit is half the 10s retry wait, so it holds only if the stop cuts that wait short.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_TRUE(fatal.reports.empty());
  // Nothing but the start line: no fatal, no error, no shutdown line.
  const auto records = logs.Records();
  // Fatal on a mismatch, so records[0] is not read from an empty list.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Sending starting");
}

}  // namespace
}  // namespace korvane::udp
