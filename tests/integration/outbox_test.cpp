// The outbox end to end: PD0C datagrams on loopback into the real binary, an endpoint that fails,
// hangs or refuses, documents kept on disk across SIGTERM and kill -9, and what reaches the
// endpoint in the end, in order.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "dhs/v1/frames.hpp"
#include "integration/service_fixture.hpp"
#include "support/disk_usage.hpp"
#include "support/http_probe.hpp"
#include "support/loopback.hpp"
#include "support/put_recorder.hpp"
#include "support/scrape.hpp"

namespace korvane::testsupport {
namespace {

namespace fs = std::filesystem;
using namespace korvane::dhs::v1;

// A PD0C datagram whose ETH_EMS_PD_Rx carries `n`, so that documents can be told apart.
std::vector<std::uint8_t> Numbered(int n) {
  PD0CMessage m;
  m.timestamp_seconds = 1746789061;
  m.eth_ems_pd_rx = static_cast<std::uint16_t>(n);
  const auto bytes = EncodePD0CMessage(m);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The numbers of the documents received, in arrival order.
std::vector<int> NumbersReceived(const PutRecorder& sink) {
  static const std::regex kPdRx(
      R"re("ETH_EMS_PD_Rx","propertyIsAvailable":true,"propertyValue":"(\d+)")re");
  std::vector<int> out;
  for (const auto& r : sink.AllReceived()) {
    std::smatch m;
    if (std::regex_search(r.body, m, kPdRx)) out.push_back(std::stoi(m[1].str()));
  }
  return out;
}

// Retries of one document arrive back to back; without them the sequence is what was produced.
std::vector<int> WithoutRepeats(std::vector<int> v) {
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

class OutboxService : public ::testing::Test {
 protected:
  fs::path Outbox() const { return s_.dir.Path() / "outbox"; }

  void Start() {
    s_.env["KORVANE__OUT_ENDPOINT"] = sink_.URL();
    s_.env["KORVANE__OUTBOX__DIRECTORY"] = Outbox().string();
    s_.WriteConfig(s_.DefaultConfig());
    p_ = s_.Start();
    ASSERT_TRUE(p_->WaitForOutput("Started korvane(", 10s)) << p_->Output();
    ASSERT_TRUE(p_->WaitForOutput("starting udp listener", 5s)) << p_->Output();
  }
  void Send(int from, int to) {
    for (int i = from; i < to; ++i) {
      UDPSend(s_.coce_port, Numbered(i));
      // Datagrams a few milliseconds apart: each becomes a document of its own, in order.
      std::this_thread::sleep_for(5ms);
    }
  }
  std::string Scrape() const { return HTTPRequest(s_.prometheus_port, "GET", "/metrics").body; }
  // Waits until the scrape shows `series` at `value` or more.
  bool WaitForSample(const std::string& series, double value, std::chrono::seconds timeout) {
    for (const auto deadline = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      if (ScrapeSample(Scrape(), series) >= value) return true;
    }
    return false;
  }
  void Stop() {
    if (!p_) return;
    p_->Signal(SIGTERM);
    EXPECT_EQ(p_->Wait(10s), 0) << p_->Output();
    EXPECT_NE(p_->Output().find("Shutting down sender"), std::string::npos) << p_->Output();
    p_.reset();
  }
  void TearDown() override { Stop(); }

  PutRecorder sink_;
  ServiceSetup s_;
  std::unique_ptr<Process> p_;
};

TEST_F(OutboxService, AHealthyEndpointLeavesNoBytesOnDisk) {
  Start();
  Send(0, 30);
  ASSERT_TRUE(sink_.WaitFor(30, 10s)) << p_->Output();
  EXPECT_EQ(NumbersReceived(sink_), Range(0, 30));
  EXPECT_TRUE(fs::is_directory(Outbox()));
  EXPECT_EQ(DiskBytes(Outbox()), 0U);
  const std::string scrape = Scrape();
  EXPECT_EQ(ScrapeSample(scrape, "outbox_documents"), 0) << scrape;
  EXPECT_EQ(ScrapeSample(scrape, "outbox_bytes"), 0) << scrape;
  EXPECT_EQ(ScrapeSample(scrape, "outbox_dropped_total{reason=\"io\"}"), 0) << scrape;
  EXPECT_EQ(p_->Output().find("keeping documents in the outbox"), std::string::npos);
}

TEST_F(OutboxService, AnOutageIsBridgedAndEveryDocumentArrivesInOrder) {
  sink_.SetStatus(503);
  Start();
  Send(0, 20);
  ASSERT_TRUE(p_->WaitForOutput("keeping documents in the outbox", 5s)) << p_->Output();
  ASSERT_TRUE(WaitForSample("outbox_documents", 20, 10s)) << Scrape();
  const std::string during = Scrape();
  EXPECT_GT(ScrapeSample(during, "outbox_bytes"), 0) << during;
  EXPECT_GE(ScrapeSample(during, "outbox_oldest_document_age_seconds"), 0) << during;
  EXPECT_GT(DiskBytes(Outbox()), 0U);

  sink_.SetStatus(204);
  Send(20, 25);
  ASSERT_TRUE(p_->WaitForOutput("endpoint accepts documents again", 40s)) << p_->Output();
  ASSERT_TRUE(WaitForSample("outbox_sent_total", 20, 10s)) << Scrape();
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       WithoutRepeats(NumbersReceived(sink_)) != Range(0, 25) &&
       std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(WithoutRepeats(NumbersReceived(sink_)), Range(0, 25));
  EXPECT_EQ(ScrapeSample(Scrape(), "outbox_documents"), 0);
  Stop();
  EXPECT_EQ(DiskBytes(Outbox()), 0U) << "everything delivered, nothing left";
}

TEST_F(OutboxService, SigtermKeepsTheDocumentsAndARestartSendsThem) {
  sink_.SetStatus(503);
  Start();
  Send(0, 15);
  ASSERT_TRUE(WaitForSample("outbox_documents", 15, 10s)) << Scrape();
  Stop();
  EXPECT_GT(DiskBytes(Outbox()), 0U);

  sink_.SetStatus(204);
  Start();
  ASSERT_TRUE(p_->WaitForOutput("outbox holds documents from an earlier run", 5s)) << p_->Output();
  Send(15, 18);
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       WithoutRepeats(NumbersReceived(sink_)) != Range(0, 18) &&
       std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(WithoutRepeats(NumbersReceived(sink_)), Range(0, 18));
}

TEST_F(OutboxService, KillNineLosesNothingKeptAndARestartSendsIt) {
  sink_.SetStatus(503);
  Start();
  Send(0, 12);
  ASSERT_TRUE(WaitForSample("outbox_documents", 12, 10s)) << Scrape();
  // Each kept document is written as it comes (synced within a second): kill -9 loses none.
  p_->Signal(SIGKILL);
  (void)p_->Wait(5s);
  p_.reset();

  sink_.SetStatus(204);
  Start();
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       WithoutRepeats(NumbersReceived(sink_)) != Range(0, 12) &&
       std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(WithoutRepeats(NumbersReceived(sink_)), Range(0, 12));
}

TEST_F(OutboxService, ARefusedDocumentIsSentOnceAndNotKept) {
  sink_.SetStatus(400);
  Start();
  Send(0, 3);
  ASSERT_TRUE(sink_.WaitFor(3, 10s)) << p_->Output();
  sink_.SetStatus(204);
  Send(3, 5);
  ASSERT_TRUE(sink_.WaitFor(5, 10s)) << p_->Output();
  // Documents go in order: a resend of a refused one would have come before the later ones.
  EXPECT_EQ(NumbersReceived(sink_), Range(0, 5));
  EXPECT_EQ(DiskBytes(Outbox()), 0U);
  EXPECT_NE(p_->Output().find("Receiver didn't accept our message, response 400"),
            std::string::npos);
}

TEST_F(OutboxService, AnUnusableDirectoryIsLoggedAndTheServiceSendsBestEffort) {
  WriteFile(s_.dir.Path() / "not-a-directory", "x");
  s_.env["KORVANE__OUT_ENDPOINT"] = sink_.URL();
  s_.env["KORVANE__OUTBOX__DIRECTORY"] = (s_.dir.Path() / "not-a-directory" / "outbox").string();
  s_.WriteConfig(s_.DefaultConfig());
  p_ = s_.Start();
  ASSERT_TRUE(p_->WaitForOutput("Started korvane(", 10s)) << p_->Output();
  EXPECT_TRUE(p_->WaitForOutput("outbox cannot be used, sending best effort", 5s)) << p_->Output();
  ASSERT_TRUE(p_->WaitForOutput("starting udp listener", 5s)) << p_->Output();
  Send(0, 5);
  ASSERT_TRUE(sink_.WaitFor(5, 10s)) << p_->Output();
  EXPECT_EQ(NumbersReceived(sink_), Range(0, 5));
}

TEST(OutboxConfig, ARelativeDirectoryOrASmallCapStopsTheStartNamingTheKey) {
  for (const auto& [key, value, text] :
       {std::tuple{"KORVANE__OUTBOX__DIRECTORY", "relative/outbox", "outbox.directory"},
        std::tuple{"KORVANE__OUTBOX__MAX_BYTES", "1000", "outbox.max_bytes"}}) {
    ServiceSetup s;
    s.env[key] = value;
    s.WriteConfig(s.DefaultConfig());
    auto p = s.Start();
    EXPECT_EQ(p->Wait(10s), 1) << p->Output();
    EXPECT_NE(p->Output().find(text), std::string::npos) << p->Output();
  }
}

}  // namespace
}  // namespace korvane::testsupport
