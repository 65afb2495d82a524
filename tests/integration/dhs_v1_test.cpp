// The first-generation link end to end: CoCe datagrams on loopback into the real binary,
// device-status documents out to a local HTTP endpoint, MD03-0A requests to a local "DHS".

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "devicestatus/device_status.hpp"
#include "dhs/v1/frames.hpp"
#include "dhs/v1/receive_md0c.hpp"
#include "dhs/v1/receive_pd0c.hpp"
#include "dhs/v1/testing.hpp"
#include "integration/service_fixture.hpp"
#include "support/http_probe.hpp"
#include "support/loopback.hpp"
#include "support/put_recorder.hpp"
#include "support/scrape.hpp"

namespace korvane::testsupport {
namespace {

using namespace korvane::dhs::v1;

std::vector<std::uint8_t> Bytes(const auto& array) {
  return std::vector<std::uint8_t>(array.begin(), array.end());
}

std::string Document(std::optional<std::vector<devicestatus::DeviceProperty>> props,
                     bool available = true) {
  auto doc = devicestatus::NewDHSStatus("94-85-0501-001", "TS", available, 0);
  doc.devices.front().properties = std::move(props);
  return devicestatus::ToJSON(doc);
}

PD0CMessage SamplePD0C() {
  PD0CMessage m;
  m.timestamp_seconds = 1746789061;
  m.eth_ems_coach_number = 3;
  m.eth_ems_pd_rx = 512;
  m.eth_ems_pd_tx = 77;
  m.dhs_error_status = 0x95;
  m.eth_ems_energy_measure_quality = 2;
  m.eth_ems_traction_energy = 1;
  m.eth_ems_catenary_voltage = 15;
  m.eth_ems_active_energy_used = 4000000000u;
  m.eth_ems_active_energy_generated = 17;
  return m;
}

class DHSV1Service : public ::testing::Test {
 protected:
  void Start(int timeout_s = 10, int interval_s = 5) {
    s_.env["KORVANE__OUT_ENDPOINT"] = sink_.URL();
    s_.env["KORVANE__DHS__TIMEOUT_IN_SECONDS"] = std::to_string(timeout_s);
    s_.env["KORVANE__DHS__REQUEST_INTERVAL_IN_SECONDS"] = std::to_string(interval_s);
    s_.WriteConfig(s_.DefaultConfig());
    p_ = s_.Start();
    ASSERT_TRUE(p_->WaitForOutput("Started korvane(", 10s)) << p_->Output();
    ASSERT_TRUE(p_->WaitForOutput("starting udp listener", 5s)) << p_->Output();
  }
  void TearDown() override {
    if (!p_) return;
    p_->Signal(SIGTERM);
    EXPECT_EQ(p_->Wait(10s), 0) << p_->Output();
  }

  PutRecorder sink_;
  ServiceSetup s_;
  std::unique_ptr<Process> p_;
};

// The names of a process's threads, as /proc shows them.
std::set<std::string> ThreadNames(pid_t pid) {
  std::set<std::string> names;
  std::error_code ec;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

TEST_F(DHSV1Service, EveryWorkerCarriesANameOfItsOwn) {
  Start();
  const std::set<std::string> expected = {
      "korvane",
      "status-sender",
      "udp-rx:" + std::to_string(s_.coce_port),
      "dhs-request",
      "udp-tx:" + std::to_string(s_.dhs_port),
      "spool-flush",
      "http:" + std::to_string(s_.service_port),
      "http:" + std::to_string(s_.prometheus_port),
  };
  // Workers name themselves as they start, which may be just after the start-up log lines.
  std::set<std::string> names;
  for (const auto deadline = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    names = ThreadNames(p_->Pid());
    if (std::ranges::includes(names, expected)) break;
  }
  std::string got;
  for (const auto& name : names) got += " " + name;
  EXPECT_TRUE(std::ranges::includes(names, expected)) << "threads:" << got;
}

TEST_F(DHSV1Service, ProcessDataAndDiagnosticDatagramsBecomeDocuments) {
  Start();
  const PD0CMessage pd0c = SamplePD0C();
  UDPSend(s_.coce_port, Bytes(EncodePD0CMessage(pd0c)));
  ASSERT_TRUE(sink_.WaitFor(1, 5s)) << p_->Output();
  auto got = sink_.AllReceived().at(0);
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.content_type, "application/json");
  const auto pd0c_props = ConvertToPD0CProperties(pd0c, "TS");
  ASSERT_EQ(pd0c_props.size(), 20u);
  EXPECT_EQ(WithoutTimestamps(got.body), Document(pd0c_props));
  // One timestamp text throughout the document.
  std::smatch m;
  const std::regex ts(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
  std::set<std::string> stamps;
  for (auto it = std::sregex_iterator(got.body.begin(), got.body.end(), ts);
       it != std::sregex_iterator(); ++it) {
    stamps.insert(it->str());
  }
  EXPECT_EQ(stamps.size(), 1u) << got.body;

  MD0CMessage md0c;
  md0c.eth_ems_coach_number = 4;
  md0c.eth_ems_software_version = MakeTextField("SW 2.13.0");
  md0c.eth_ems_serial_number = MakeTextField("SN-0815");
  UDPSend(s_.coce_port, Bytes(EncodeMD0CMessage(md0c)));
  ASSERT_TRUE(sink_.WaitFor(2, 5s)) << p_->Output();
  const auto md0c_props = ConvertToProperties(md0c, "TS");
  ASSERT_EQ(md0c_props.size(), 4u);
  EXPECT_EQ(WithoutTimestamps(sink_.AllReceived().at(1).body), Document(md0c_props));
}

TEST_F(DHSV1Service, SilenceGivesOfflineDocumentsAndRequestsGoToTheDHS) {
  UDPPeer dhs(s_.dhs_port);
  Start(1, 1);
  for (int i = 0; i < 2; ++i) {
    auto request = dhs.Receive(std::chrono::milliseconds(3000));
    ASSERT_TRUE(request.has_value()) << p_->Output();
    EXPECT_EQ(request->size(), 30u);
  }
  ASSERT_TRUE(sink_.WaitFor(2, 4s)) << p_->Output();
  for (const auto& r : sink_.AllReceived()) {
    EXPECT_EQ(WithoutTimestamps(r.body),
              Document(std::vector<devicestatus::DeviceProperty>{}, false));
  }
}

TEST_F(DHSV1Service, DatagramOfWrongSizeIsDroppedAndCounted) {
  Start();
  UDPSend(s_.coce_port, std::vector<std::uint8_t>(70, 0x0C));
  ASSERT_TRUE(p_->WaitForOutput("Dropping message with invalid size 70", 5s)) << p_->Output();
  const auto scrape = HTTPRequest(s_.prometheus_port, "GET", "/metrics").body;
  EXPECT_NE(scrape.find(
                R"(datagram_total{datagram="unknown",device="DHS",direction="rx",result="nok"} 1)"),
            std::string::npos)
      << scrape;
  const auto spool = s_.SpoolDir() / "korvane.txt";
  const auto deadline = std::chrono::steady_clock::now() + 4s;
  while (ReadFile(spool).find("FromRS_DHS,received_nok") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(ReadFile(spool).find("FromRS_DHS,received_nok"), std::string::npos) << ReadFile(spool);
  EXPECT_TRUE(sink_.AllReceived().empty());
}

std::size_t Occurrences(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// A flood of wrong-size datagrams used to write one warning each, rotating the log away.
TEST_F(DHSV1Service, FloodOfWrongSizesWritesAFewLinesAndCountsEveryDatagram) {
  Start();
  const std::string nok =
      R"(datagram_total{datagram="unknown",device="DHS",direction="rx",result="nok"})";
  const std::string dropped = fmt::format(
      R"(udp_receive_dropped_total{{address="0.0.0.0:{}",device="DHS",frame_name="MD0C_PD0C"}})",
      s_.coce_port);
  UDPPeer peer;
  constexpr int kBatches = 10;
  constexpr int kBatch = 100;  // well within the socket's receive buffer
  for (int b = 1; b <= kBatches; ++b) {
    for (int i = 0; i < kBatch; ++i) {
      peer.SendTo(s_.coce_port, std::vector<std::uint8_t>(i % 2 == 0 ? 70 : 12, 0x0C));
    }
    // Waits for the count of this batch rather than sending into a full buffer.
    double counted = 0;
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
      counted = ScrapeSample(HTTPRequest(s_.prometheus_port, "GET", "/metrics").body, nok);
      if (counted >= b * kBatch) break;
    }
    ASSERT_EQ(counted, b * kBatch) << p_->Output();
  }
  const auto scrape = HTTPRequest(s_.prometheus_port, "GET", "/metrics").body;
  EXPECT_EQ(ScrapeSample(scrape, nok), kBatches * kBatch) << scrape;
  EXPECT_EQ(ScrapeSample(scrape, dropped), 0) << scrape;
  const std::string warning = R"(msg="Dropping message with invalid size )";
  EXPECT_EQ(Occurrences(p_->Output(), warning), 5u) << p_->Output();

  // The count held back is written when the service stops.
  p_->Signal(SIGTERM);
  EXPECT_EQ(p_->Wait(10s), 0) << p_->Output();
  const auto out = p_->Output();
  EXPECT_EQ(Occurrences(out, warning), 5u) << out;
  EXPECT_EQ(Occurrences(out, fmt::format(R"(msg="suppressed {} repeats of \"Dropping message )"
                                         R"(with invalid size\" in the last )",
                                         kBatches * kBatch - 5)),
            1u)
      << out;
  EXPECT_NE(out.find(fmt::format("suppressed={}", kBatches * kBatch - 5)), std::string::npos)
      << out;
  p_.reset();
}

TEST_F(DHSV1Service, EndpointDownIsLoggedFiveTimesThenOnceMoreThenSilence) {
  s_.env["KORVANE__OUT_ENDPOINT"] = "http://user:secret@127.0.0.1:1/status";
  s_.WriteConfig(s_.DefaultConfig());
  s_.env["KORVANE__DHS__TIMEOUT_IN_SECONDS"] = "10";
  s_.env["KORVANE__DHS__REQUEST_INTERVAL_IN_SECONDS"] = "5";
  p_ = s_.Start();
  ASSERT_TRUE(p_->WaitForOutput("starting udp listener", 10s)) << p_->Output();
  for (int i = 0; i < 8; ++i) UDPSend(s_.coce_port, Bytes(EncodePD0CMessage(SamplePD0C())));
  ASSERT_TRUE(p_->WaitForOutput("logging is stopped", 10s)) << p_->Output();
  std::this_thread::sleep_for(300ms);
  const auto out = p_->Output();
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

TEST(DHSV1Startup, CoCePortInUseEndsTheServiceWithTheListenerError) {
  ServiceSetup s;
  UDPPeer taken(s.coce_port);
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  EXPECT_EQ(p->Wait(10s), 1) << p->Output();
  const std::string out = p->Output();
  EXPECT_NE(out.find("level=fatal msg=\"Failed to setup UDP listener on diag port\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(fmt::format("listen udp 0.0.0.0:{}", s.coce_port)), std::string::npos) << out;
  EXPECT_EQ(out.find("Started korvane("), std::string::npos) << out;
}

}  // namespace
}  // namespace korvane::testsupport
