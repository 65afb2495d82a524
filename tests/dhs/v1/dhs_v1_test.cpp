#include "dhs/v1/dhs_v1.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "devicestatus/device_status.hpp"
#include "dhs/v1/frames.hpp"
#include "logging/testing.hpp"
#include "support/loopback.hpp"
#include "v1_test_support.hpp"

namespace korvane::dhs::v1 {
namespace {

using namespace testing;
using namespace std::chrono;
using namespace std::chrono_literals;
namespace dst = devicestatus;
using testsupport::UDPPeer;
using testsupport::UDPSend;

std::size_t CountIn(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What the link's sender reports as fatal.
struct FatalReports {
  std::mutex mu;
  std::vector<Fatal> reports;
  ReportFatal Report() {
    return [this](Fatal f) {
      std::lock_guard lock(mu);
      reports.push_back(std::move(f));
    };
  }
  std::size_t Size() {
    std::lock_guard lock(mu);
    return reports.size();
  }
};

// The whole first-generation link on loopback: datagrams to its CoCe port, a socket standing in
// for the DHS that receives the requests, the device-status queue read by the test.
struct DHSV1Test : ::testing::Test {
  logging::LogCapture logs{logging::Level::kInfo};
  UDPPeer dhs;
  FatalReports fatal;
  dst::DeviceStatusQueue documents{dst::kDeviceStatusQueueCapacity};
  Workers workers;
  std::unique_ptr<V1Link> link;

  V1Settings Settings(steady_clock::duration timeout, steady_clock::duration interval) {
    return V1Settings{.listen_host = "127.0.0.1",
                      .co_ce_port = 0,
                      .dhs_address = "127.0.0.1",
                      .dhs_port = dhs.Port(),
                      .timeout = timeout,
                      .request_interval = interval,
                      .clock = FixedClock()};
  }
  void Start(steady_clock::duration timeout, steady_clock::duration interval) {
    auto started = DHSV1(workers.Token(), workers.wg, Settings(timeout, interval), documents,
                         "94-85", fatal.Report());
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    link = std::move(*started);
  }
  void Send(const auto& bytes) {
    UDPSend(link->ListenerPort(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  std::optional<std::string> NextDocument(milliseconds within = 5s) {
    return documents.PopUntil(steady_clock::now() + within, std::stop_token{}).item;
  }
  void TearDown() override {
    workers.StopAndWait();
    EXPECT_EQ(fatal.Size(), 0u);
  }
};

TEST_F(DHSV1Test, DatagramsBecomeDocumentsAndRequestsGoToTheDHS) {
  Start(1h, 20ms);
  MD0CMessage md0c;
  md0c.eth_ems_serial_number = MakeTextField("SN-1");
  Send(EncodeMD0CMessage(md0c));
  auto doc = NextDocument();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc, DatagramToJSON(EncodeMD0CMessage(md0c), "94-85", kNow).value());

  Send(EncodePD0CMessage(PD0CMessage{}));
  doc = NextDocument();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(CountIn(*doc, "propertyName"), 20u);

  const auto request = dhs.Receive(5000ms);
  ASSERT_TRUE(request.has_value());
  const auto decoded = DecodeRequestMessage(*request).value();
  EXPECT_EQ(decoded.timestamp_seconds, 1746789061);
  EXPECT_EQ(decoded.life_signal, 0);

  workers.StopAndWait();
  EXPECT_FALSE(documents.PopUntil(steady_clock::now(), {}).item.has_value());
  for (const char* line :
       {"datagram distributor shutdown", "watchdog MC0C handler shutdown",
        "watchdog handler shutdown", "watchdog request sender shutdown", "udp sender shutdown"}) {
    EXPECT_EQ(logs.Count(line), 1u) << line;
  }
}

// A datagram longer than the old 2048-byte buffer was cut and reported as "invalid size 2048".
TEST_F(DHSV1Test, SizesAreTheRealOnesAndOthersAreDropped) {
  Start(1h, 1h);
  const auto nok = RateValue("FromRS_DHS", "received_nok");
  for (std::size_t size : {30, 70, 3000}) Send(std::vector<std::uint8_t>(size, 0x0C));
  for (std::size_t size : {30, 70, 3000}) {
    EXPECT_TRUE(logs.WaitFor(fmt::format("Dropping message with invalid size {}", size), 5s));
  }
  EXPECT_FALSE(logs.Contains("Dropping message with invalid size 2048"));
  EXPECT_EQ(WaitForRate("FromRS_DHS", "received_nok", nok + 3), nok + 3);
  EXPECT_EQ(documents.size(), 0u);
}

TEST_F(DHSV1Test, DiagnosticTrafficDoesNotHideASilentProcessDataLink) {
  Start(100ms, 1h);
  const auto md0c = EncodeMD0CMessage(MD0CMessage{});
  const auto deadline = steady_clock::now() + 5s;
  std::optional<std::string> offline;
  std::size_t diagnostics = 0;
  while (!offline && steady_clock::now() < deadline) {
    Send(md0c);
    auto doc = NextDocument();
    ASSERT_TRUE(doc.has_value());
    if (doc->find(R"("deviceIsAvailable":true)") != std::string::npos) {
      ++diagnostics;
    } else {
      offline = std::move(doc);
    }
  }
  ASSERT_TRUE(offline.has_value());
  EXPECT_GT(diagnostics, 0u);
  EXPECT_EQ(*offline, DocumentJSON("94-85", false, ""));
}

// A full device-status queue stalls the receive side: the datagrams wait in the socket, and every
// datagram that was read becomes a document once there is room.
TEST_F(DHSV1Test, FullStatusQueueStallsReceptionAndLosesNothingRead) {
  Start(1h, 1h);
  const auto ok = RateValue("FromRS_DHS", "pd0c_received_ok");
  constexpr int kSent = 30;
  for (int i = 0; i < kSent; ++i) {
    PD0CMessage m;
    m.timestamp_seconds = i;
    Send(EncodePD0CMessage(m));
  }
  const auto deadline = steady_clock::now() + 5s;
  while (documents.size() < dst::kDeviceStatusQueueCapacity && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(100ms);
  // Ten queued; the eleventh waits for room, counted only once it is queued.
  EXPECT_EQ(documents.size(), dst::kDeviceStatusQueueCapacity);
  EXPECT_EQ(RateValue("FromRS_DHS", "pd0c_received_ok"), ok + 10);

  for (int i = 0; i < kSent; ++i) {
    auto doc = NextDocument();
    ASSERT_TRUE(doc.has_value()) << i;
    EXPECT_NE(doc->find(fmt::format(R"("propertyValue":"{}")", i)), std::string::npos) << i;
  }
  // The last datagram counts once its document is queued, a moment after the test took it.
  const auto counted = steady_clock::now() + 5s;
  while (RateValue("FromRS_DHS", "pd0c_received_ok") < ok + kSent &&
         steady_clock::now() < counted) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(RateValue("FromRS_DHS", "pd0c_received_ok"), ok + kSent);
}

TEST_F(DHSV1Test, DestroyingTheLinkEndsALoopWaitingOnAFullQueue) {
  Start(1ms, 1h);  // offline reports fill the queue at once
  const auto deadline = steady_clock::now() + 5s;
  while (documents.size() < dst::kDeviceStatusQueueCapacity && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(documents.size(), dst::kDeviceStatusQueueCapacity);
  const auto begin = steady_clock::now();
  link.reset();  // the shared context is not cancelled
  EXPECT_LT(steady_clock::now() - begin, 2s);
  EXPECT_EQ(workers.wg.Count(), 0);
  EXPECT_EQ(logs.Count("watchdog handler shutdown"), 1u);
}

TEST(DHSV1Assembly, ListenerFailureIsReturnedAndNothingStarts) {
  UDPPeer taken;
  std::stop_source stop;
  WaitGroup wg;
  dst::DeviceStatusQueue documents(dst::kDeviceStatusQueueCapacity);
  V1Settings settings;
  settings.listen_host = "127.0.0.1";
  settings.co_ce_port = taken.Port();
  auto link = DHSV1(stop.get_token(), wg, settings, documents, "1", [](Fatal) {});
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().Text().rfind(fmt::format("listen udp 127.0.0.1:{}", taken.Port()), 0), 0u)
      << link.error().Text();
  EXPECT_EQ(wg.Count(), 0);
}

TEST(DHSV1Assembly, UnresolvableDHSAddressIsReportedFatalAfterTheRetryWait) {
  logging::LogCapture logs;
  Workers workers;
  FatalReports fatal;
  dst::DeviceStatusQueue documents(dst::kDeviceStatusQueueCapacity);
  V1Settings settings;
  settings.listen_host = "127.0.0.1";
  settings.dhs_address = "dhs.unit.invalid";
  settings.dhs_port = 5000;
  settings.timeout = settings.request_interval = 1h;
  settings.sender_retry_wait = 50ms;
  settings.resolve = [](std::string_view) -> Result<sockaddr_in> {
    return Fail(Error("lookup dhs.unit.invalid: Name or service not known"));
  };
  auto link = DHSV1(workers.Token(), workers.wg, settings, documents, "1", fatal.Report());
  ASSERT_TRUE(link.has_value());
  const auto deadline = steady_clock::now() + 5s;
  while (fatal.Size() == 0 && steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(fatal.Size(), 1u);
  EXPECT_EQ(fatal.reports[0].message, "lookup dhs.unit.invalid: Name or service not known");
  workers.StopAndWait();
}

}  // namespace
}  // namespace korvane::dhs::v1
