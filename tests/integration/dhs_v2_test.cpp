// The second-generation link end to end: TRDP datagrams on loopback into the real binary,
// device-status documents out to a local HTTP endpoint.

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "devicestatus/device_status.hpp"
#include "dhs/v2/fdu_blocks.hpp"
#include "dhs/v2/frames.hpp"
#include "integration/service_fixture.hpp"
#include "support/http_probe.hpp"
#include "support/put_recorder.hpp"
#include "support/udp_probe.hpp"

namespace korvane::testsupport {
namespace {

using namespace korvane::dhs::v2;

class DhsV2Service : public ::testing::Test {
 protected:
  void SetUp() override {
    s.env["KAVU_RSU_ZRT_TYPE"] = "zephm4";
    s.env["KORVANE__OUT_ENDPOINT"] = sink.url();
    s.write_config(s.default_config());
    p = s.start();
    ASSERT_TRUE(p->wait_for_output("Started korvane(", 10s)) << p->output();
    ASSERT_TRUE(p->wait_for_output("starting udp listener", 5s)) << p->output();
  }
  void TearDown() override {
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(10s), 0) << p->output();
  }

  std::string expected_document(const std::vector<devicestatus::DeviceProperty>* props) const {
    auto doc = devicestatus::NewDHSStatus("94-85-0501-001", "TS", true, 0);
    if (props == nullptr) {
      doc.Devices.front().Properties.reset();
    } else {
      doc.Devices.front().Properties = *props;
    }
    return devicestatus::ToJSON(doc);
  }

  PutRecorder sink;
  ServiceSetup s;
  std::unique_ptr<Process> p;
};

TEST_F(DhsV2Service, DiagnosticAndGpsFramesBecomeOneDocument) {
  DiagnosticBlock diag = sampleDiagnosticBlock();
  diag.DHSID = dhsIdentifier("DHS-0042");
  udp_send(s.trdp_port, TRDPDatagramBuilder().diagnostic(diag).gps(sampleGPSBlock()).build());
  ASSERT_TRUE(sink.wait_for(1, 5s)) << p->output();

  const auto got = sink.received().front();
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.path, "/api/v1/devicestatus");
  EXPECT_EQ(got.content_type, "application/json");
  const auto props = diagnosticProperties(diag, "TS");
  ASSERT_EQ(props.size(), 21u);
  EXPECT_EQ(without_timestamps(got.body), expected_document(&props));
}

TEST_F(DhsV2Service, HeaderOnlyDatagramGivesNullPropertiesAndBadFrameNoDocument) {
  udp_send(s.trdp_port, TRDPDatagramBuilder().build());
  ASSERT_TRUE(sink.wait_for(1, 5s)) << p->output();
  EXPECT_EQ(without_timestamps(sink.received().front().body), expected_document(nullptr));

  const std::vector<std::uint8_t> block(64, 0xAB);
  udp_send(s.trdp_port, TRDPDatagramBuilder().frame(64, block).build());
  udp_send(s.trdp_port, TRDPDatagramBuilder().gps(sampleGPSBlock()).build());
  ASSERT_TRUE(sink.wait_for(2, 5s)) << p->output();
  EXPECT_EQ(sink.received().size(), 2u);

  const auto scrape = http_request(s.prometheus_port, "GET", "/metrics").body;
  EXPECT_NE(scrape.find(R"(datagram_total{datagram="dhs_trdp",device="DHS",direction="rx",result="nok"} 1)"),
            std::string::npos)
      << scrape;
  EXPECT_NE(scrape.find(R"(datagram_total{datagram="dhs_trdp",device="DHS",direction="rx",result="ok"} 2)"),
            std::string::npos)
      << scrape;
  EXPECT_NE(scrape.find(R"(frame_name="TDRP",result="success"} 3)"), std::string::npos) << scrape;
}

TEST_F(DhsV2Service, SendsNoRequestsAndNoOfflineDocuments) {
  UdpReceiver dhs(s.dhs_port);
  EXPECT_FALSE(dhs.receive(1500).has_value());
  EXPECT_TRUE(sink.received().empty());
}

}  // namespace
}  // namespace korvane::testsupport
