/*
 * Drives a whole v2 link over loopback: datagrams go in through its UDP port and JSON documents
 * come out of the outgoing queue. The fixture starts the link on a port chosen by the system and
 * with a fixed clock, so that documents can be compared as text. Tests take results with Next and
 * end the link through the stop source or by destroying it. The last test calls DHSV2 without the
 * fixture to see it fail.
 */
#include "dhs/v2/dhs_v2.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "devicestatus/device_status.hpp"
#include "dhs/v2/fdu_blocks.hpp"
#include "dhs/v2/frames.hpp"
#include "logging/testing.hpp"
#include "support/loopback.hpp"

namespace korvane::dhs::v2 {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testsupport::UDPPeer;
using testsupport::UDPSend;

std::size_t CountIn(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct DHSV2Test : ::testing::Test {
  logging::LogCapture logs{logging::Level::kInfo};
  devicestatus::DeviceStatusQueue outgoing{devicestatus::kDeviceStatusQueueCapacity};
  std::stop_source stop;
  WaitGroup wg;
  const system_clock::time_point now = system_clock::time_point(sys_days{year{2025} / 5 / 9});
  // Declared last and so destroyed first, while the queue, stop source and wait group above still
  // exist.
  std::unique_ptr<V2Link> link;

  void SetUp() override {
    auto started =
        DHSV2(stop.get_token(), wg, 0, outgoing, "94-85", [this] { return now; }, "127.0.0.1");
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    link = std::move(*started);
  }
  void TearDown() override {
    stop.request_stop();
    wg.Wait();
  }
  // Empty when nothing arrives within 10 s or a stop is requested, so callers assert before they
  // dereference.
  std::optional<std::string> Next() {
    return outgoing.PopUntil(steady_clock::now() + 10s, stop.get_token()).item;
  }
};

TEST_F(DHSV2Test, ListensOnTheTRDPPortAndQueuesOneDocumentPerGoodDatagram) {
  const Datagram d = TRDPDatagramBuilder().Diagnostic(SampleDiagnosticBlock()).Build();
  UDPSend(link->ListenerPort(), d);
  auto doc = Next();
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, DatagramToJSON(d, "94-85", now).value());
  EXPECT_NE(doc->find(R"("timeOfGeneration":"2025-05-09T00:00:00.000Z")"), std::string::npos);

  // The first of these has an unsupported frame length and yields no document, so the next one
  // taken belongs to the bare header sent after it.
  UDPSend(link->ListenerPort(), TRDPDatagramBuilder().Frame(64, Datagram(64)).Build());
  UDPSend(link->ListenerPort(), TRDPDatagramBuilder().Build());
  doc = Next();
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->find(R"("DeviceProperty":null)"), std::string::npos) << *doc;

  stop.request_stop();
  wg.Wait();
  EXPECT_TRUE(logs.Contains(logging::Level::kInfo, "trdp receiver shutdown"));
}

// A datagram longer than the old 2048-byte buffer lost its last frames and still counted "ok".
TEST_F(DHSV2Test, ADatagramLongerThanTwoKilobytesKeepsEveryBlock) {
  TRDPDatagramBuilder builder;
  for (std::uint32_t i = 0; i < 16; ++i) {
    DiagnosticBlock block = SampleDiagnosticBlock();
    block.timestamp = 1000 + i;
    builder.Diagnostic(block);
  }
  const Datagram d = builder.Build();
  // Each frame is 8 header bytes and a 120-byte block, which makes 2088 bytes. The timestamps run
  // from 1000 to 1015, so the 1015 looked for below marks the last frame.
  ASSERT_EQ(d.size(), 40u + 16 * 128);
  UDPSend(link->ListenerPort(), d);
  auto doc = Next();
  ASSERT_TRUE(doc);
  EXPECT_EQ(CountIn(*doc, "propertyName"), 16 * kDiagnosticPropertyCount);
  EXPECT_NE(doc->find(R"("propertyValue":"1015")"), std::string::npos);
}

TEST_F(DHSV2Test, DestroyingTheLinkEndsAReceiverWaitingOnAFullQueue) {
  // One datagram more than the queue holds leaves the receiver with a document it cannot hand
  // over.
  for (std::size_t i = 0; i < devicestatus::kDeviceStatusQueueCapacity + 1; ++i) {
    UDPSend(link->ListenerPort(), TRDPDatagramBuilder().Build());
  }
  const auto deadline = steady_clock::now() + 5s;
  while (outgoing.size() < devicestatus::kDeviceStatusQueueCapacity &&
         steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  link.reset();  // the shared context is not cancelled
  // A count of 0 straight after the reset means the destructor waited for the receiver to finish.
  EXPECT_EQ(wg.Count(), 0);
  EXPECT_EQ(outgoing.size(), devicestatus::kDeviceStatusQueueCapacity);
  EXPECT_TRUE(logs.Contains(logging::Level::kInfo, "trdp receiver shutdown"));
}

TEST(DHSV2Assembly, AListenerThatCannotBeSetUpIsReturnedAndNothingStarts) {
  // The peer holds its port, so the listener cannot bind it.
  UDPPeer taken;
  devicestatus::DeviceStatusQueue outgoing(1);
  std::stop_source stop;
  WaitGroup wg;
  auto link =
      DHSV2(stop.get_token(), wg, taken.Port(), outgoing, "94-85", SystemWallClock(), "127.0.0.1");
  ASSERT_FALSE(link.has_value());
  EXPECT_NE(link.error().Text().find("listen udp 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(wg.Count(), 0);
}

}  // namespace
}  // namespace korvane::dhs::v2
