// The second-generation link end to end: TRDP datagrams on loopback into the real binary,
// device-status documents out to a local HTTP endpoint.

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "devicestatus/device_status.hpp"
#include "dhs/v2/fdu_blocks.hpp"
#include "dhs/v2/frames.hpp"
#include "dhs/v2/testing.hpp"
#include "integration/service_fixture.hpp"
#include "support/http_probe.hpp"
#include "support/loopback.hpp"
#include "support/put_recorder.hpp"

namespace korvane::testsupport {
namespace {

using namespace korvane::dhs::v2;

class DHSV2Service : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.env["KAVU_RSU_ZRT_TYPE"] = "zephm4";
    s_.env["KORVANE__OUT_ENDPOINT"] = sink_.URL();
    s_.WriteConfig(s_.DefaultConfig());
    p_ = s_.Start();
    ASSERT_TRUE(p_->WaitForOutput("Started korvane(", 10s)) << p_->Output();
    ASSERT_TRUE(p_->WaitForOutput("starting udp listener", 5s)) << p_->Output();
  }
  void TearDown() override {
    p_->Signal(SIGTERM);
    EXPECT_EQ(p_->Wait(10s), 0) << p_->Output();
  }

  std::string ExpectedDocument(const std::vector<devicestatus::DeviceProperty>* props) const {
    auto doc = devicestatus::NewDHSStatus("94-85-0501-001", "TS", true, 0);
    if (props == nullptr) {
      doc.devices.front().properties.reset();
    } else {
      doc.devices.front().properties = *props;
    }
    return devicestatus::ToJSON(doc);
  }

  PutRecorder sink_;
  ServiceSetup s_;
  std::unique_ptr<Process> p_;
};

TEST_F(DHSV2Service, DiagnosticAndGPSFramesBecomeOneDocument) {
  DiagnosticBlock diag = SampleDiagnosticBlock();
  diag.dhsid = DHSIdentifier("DHS-0042");
  UDPSend(s_.trdp_port, TRDPDatagramBuilder().Diagnostic(diag).GPS(SampleGPSBlock()).Build());
  ASSERT_TRUE(sink_.WaitFor(1, 5s)) << p_->Output();

  const auto got = sink_.AllReceived().front();
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.path, "/api/v1/devicestatus");
  EXPECT_EQ(got.content_type, "application/json");
  const auto props = DiagnosticProperties(diag, "TS");
  ASSERT_EQ(props.size(), 21u);
  EXPECT_EQ(WithoutTimestamps(got.body), ExpectedDocument(&props));
}

TEST_F(DHSV2Service, HeaderOnlyDatagramGivesNullPropertiesAndBadFrameNoDocument) {
  UDPSend(s_.trdp_port, TRDPDatagramBuilder().Build());
  ASSERT_TRUE(sink_.WaitFor(1, 5s)) << p_->Output();
  EXPECT_EQ(WithoutTimestamps(sink_.AllReceived().front().body), ExpectedDocument(nullptr));

  const std::vector<std::uint8_t> block(64, 0xAB);
  UDPSend(s_.trdp_port, TRDPDatagramBuilder().Frame(64, block).Build());
  UDPSend(s_.trdp_port, TRDPDatagramBuilder().GPS(SampleGPSBlock()).Build());
  ASSERT_TRUE(sink_.WaitFor(2, 5s)) << p_->Output();
  EXPECT_EQ(sink_.AllReceived().size(), 2u);

  const auto scrape = HTTPRequest(s_.prometheus_port, "GET", "/metrics").body;
  EXPECT_NE(
      scrape.find(
          R"(datagram_total{datagram="dhs_trdp",device="DHS",direction="rx",result="nok"} 1)"),
      std::string::npos)
      << scrape;
  EXPECT_NE(scrape.find(
                R"(datagram_total{datagram="dhs_trdp",device="DHS",direction="rx",result="ok"} 2)"),
            std::string::npos)
      << scrape;
  EXPECT_NE(scrape.find(R"(frame_name="TDRP",result="success"} 3)"), std::string::npos) << scrape;
}

TEST_F(DHSV2Service, SendsNoRequestsAndNoOfflineDocuments) {
  UDPPeer dhs(s_.dhs_port);
  EXPECT_FALSE(dhs.Receive(std::chrono::milliseconds(1500)).has_value());
  EXPECT_TRUE(sink_.AllReceived().empty());
}

TEST(DHSV2Startup, TRDPPortInUseEndsTheServiceWithTheListenerError) {
  ServiceSetup s;
  s.env["KAVU_RSU_ZRT_TYPE"] = "zephm4";
  UDPPeer taken(s.trdp_port);
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  EXPECT_EQ(p->Wait(10s), 1) << p->Output();
  const std::string out = p->Output();
  EXPECT_NE(out.find("level=fatal msg=\"Failed to setup UDP listener on diag port\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(fmt::format("listen udp 0.0.0.0:{}", s.trdp_port)), std::string::npos) << out;
}

}  // namespace
}  // namespace korvane::testsupport
