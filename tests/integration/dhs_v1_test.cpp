// The first-generation link end to end: CoCe datagrams on loopback into the real binary,
// device-status documents out to a local HTTP endpoint, MD03-0A requests to a local "DHS".

#include <csignal>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "devicestatus/device_status.hpp"
#include "dhs/v1/frames.hpp"
#include "dhs/v1/receive_md0c.hpp"
#include "dhs/v1/receive_pd0c.hpp"
#include "integration/service_fixture.hpp"
#include "support/http_probe.hpp"
#include "support/put_recorder.hpp"
#include "support/udp_probe.hpp"

namespace korvane::testsupport {
namespace {

using namespace korvane::dhs::v1;

std::vector<std::uint8_t> bytes(const auto& array) {
  return std::vector<std::uint8_t>(array.begin(), array.end());
}

std::string document(std::optional<std::vector<devicestatus::DeviceProperty>> props,
                     bool available = true) {
  auto doc = devicestatus::NewDHSStatus("94-85-0501-001", "TS", available, 0);
  doc.Devices.front().Properties = std::move(props);
  return devicestatus::ToJSON(doc);
}

PD0CMessage samplePD0C() {
  PD0CMessage m;
  m.TimestampSeconds = 1746789061;
  m.EthEmsCoachNumber = 3;
  m.EthEmsPdRx = 512;
  m.EthEmsPdTx = 77;
  m.DhsErrorStatus = 0x95;
  m.EthEmsEnergyMeasureQuality = 2;
  m.EthEmsTractionEnergy = 1;
  m.EthEmsCatenaryVoltage = 15;
  m.EthEmsActiveEnergyUsed = 4000000000u;
  m.EthEmsActiveEnergyGenerated = 17;
  return m;
}

class DhsV1Service : public ::testing::Test {
 protected:
  void start(int timeout_s = 10, int interval_s = 5) {
    s.env["KORVANE__OUT_ENDPOINT"] = sink.url();
    s.env["KORVANE__DHS__TIMEOUT_IN_SECONDS"] = std::to_string(timeout_s);
    s.env["KORVANE__DHS__REQUEST_INTERVAL_IN_SECONDS"] = std::to_string(interval_s);
    s.write_config(s.default_config());
    p = s.start();
    ASSERT_TRUE(p->wait_for_output("Started korvane(", 10s)) << p->output();
    ASSERT_TRUE(p->wait_for_output("starting udp listener", 5s)) << p->output();
  }
  void TearDown() override {
    if (!p) return;
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(10s), 0) << p->output();
  }

  PutRecorder sink;
  ServiceSetup s;
  std::unique_ptr<Process> p;
};

TEST_F(DhsV1Service, ProcessDataAndDiagnosticDatagramsBecomeDocuments) {
  start();
  const PD0CMessage pd0c = samplePD0C();
  udp_send(s.coce_port, bytes(encodePD0CMessage(pd0c)));
  ASSERT_TRUE(sink.wait_for(1, 5s)) << p->output();
  auto got = sink.received().at(0);
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.content_type, "application/json");
  const auto pd0c_props = convertToPD0CProperties(pd0c, "TS");
  ASSERT_EQ(pd0c_props.size(), 20u);
  EXPECT_EQ(without_timestamps(got.body), document(pd0c_props));
  // One timestamp text throughout the document.
  std::smatch m;
  const std::regex ts(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
  std::set<std::string> stamps;
  for (auto it = std::sregex_iterator(got.body.begin(), got.body.end(), ts);
       it != std::sregex_iterator(); ++it) {
    stamps.insert(it->str());
  }
  EXPECT_EQ(stamps.size(), 1u) << got.body;

  DiagMessage md0c;
  md0c.EthEmsCoachNumber = 4;
  md0c.EthEmsSoftwareVersion = textField("SW 2.13.0");
  md0c.EthEmsSerialNumber = textField("SN-0815");
  udp_send(s.coce_port, bytes(encodeDiagMessage(md0c)));
  ASSERT_TRUE(sink.wait_for(2, 5s)) << p->output();
  const auto md0c_props = convertToProperties(md0c, "TS");
  ASSERT_EQ(md0c_props.size(), 4u);
  EXPECT_EQ(without_timestamps(sink.received().at(1).body), document(md0c_props));
}

TEST_F(DhsV1Service, SilenceGivesOfflineDocumentsAndRequestsGoToTheDhs) {
  UdpReceiver dhs(s.dhs_port);
  start(1, 1);
  for (int i = 0; i < 2; ++i) {
    auto request = dhs.receive(3000);
    ASSERT_TRUE(request.has_value()) << p->output();
    EXPECT_EQ(request->size(), 30u);
  }
  ASSERT_TRUE(sink.wait_for(2, 4s)) << p->output();
  for (const auto& r : sink.received()) {
    EXPECT_EQ(without_timestamps(r.body), document(std::vector<devicestatus::DeviceProperty>{}, false));
  }
}

TEST_F(DhsV1Service, DatagramOfWrongSizeIsDroppedAndCounted) {
  start();
  udp_send(s.coce_port, std::vector<std::uint8_t>(70, 0x0C));
  ASSERT_TRUE(p->wait_for_output("Dropping message with invalid size 70", 5s)) << p->output();
  const auto scrape = http_request(s.prometheus_port, "GET", "/metrics").body;
  EXPECT_NE(scrape.find(R"(datagram_total{datagram="unknown",device="DHS",direction="rx",result="nok"} 1)"),
            std::string::npos)
      << scrape;
  const auto spool = s.spool_dir() / "korvane.txt";
  const auto deadline = std::chrono::steady_clock::now() + 4s;
  while (read_file(spool).find("FromRS_DHS,received_nok") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(read_file(spool).find("FromRS_DHS,received_nok"), std::string::npos) << read_file(spool);
  EXPECT_TRUE(sink.received().empty());
}

TEST_F(DhsV1Service, EndpointDownIsLoggedFiveTimesThenOnceMoreThenSilence) {
  s.env["KORVANE__OUT_ENDPOINT"] = "http://user:secret@127.0.0.1:1/status";
  s.write_config(s.default_config());
  s.env["KORVANE__DHS__TIMEOUT_IN_SECONDS"] = "10";
  s.env["KORVANE__DHS__REQUEST_INTERVAL_IN_SECONDS"] = "5";
  p = s.start();
  ASSERT_TRUE(p->wait_for_output("starting udp listener", 10s)) << p->output();
  for (int i = 0; i < 8; ++i) udp_send(s.coce_port, bytes(encodePD0CMessage(samplePD0C())));
  ASSERT_TRUE(p->wait_for_output("logging is stopped", 10s)) << p->output();
  std::this_thread::sleep_for(300ms);
  const auto out = p->output();
  std::size_t failed = 0;
  for (auto pos = out.find("Failed to send content to"); pos != std::string::npos;
       pos = out.find("Failed to send content to", pos + 1)) {
    ++failed;
  }
  EXPECT_EQ(failed, 5u) << out;
  EXPECT_NE(out.find("Too many attempts to send content to http://user:xxxxx@127.0.0.1:1/status, "
                     "logging is stopped"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
}

}  // namespace
}  // namespace korvane::testsupport
