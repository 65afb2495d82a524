// The outbox end to end: PD0C datagrams on loopback into the real binary, an endpoint that fails,
// hangs or refuses, documents kept on disk across SIGTERM and kill -9, and what reaches the
// endpoint in the end, in order; and the disk failing under it (full, read-only, removed, taken
// by a second instance, a directory that is not its own, the wall clock stepped back).

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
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

// The number a document carries (see Numbered), if any.
std::optional<int> NumberOf(const PutRecorder::Received& r) {
  static const std::regex kPdRx(
      R"re("ETH_EMS_PD_Rx","propertyIsAvailable":true,"propertyValue":"(\d+)")re");
  std::smatch m;
  if (!std::regex_search(r.body, m, kPdRx)) return std::nullopt;
  return std::stoi(m[1].str());
}

// The numbers of the documents received, in arrival order.
std::vector<int> NumbersReceived(const PutRecorder& sink) {
  std::vector<int> out;
  for (const auto& r : sink.AllReceived()) {
    if (const auto n = NumberOf(r)) out.push_back(*n);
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

// The numbers of the documents the endpoint accepted (2xx), each once.
std::set<int> NumbersDelivered(const PutRecorder& sink) {
  std::set<int> out;
  for (const auto& r : sink.AllReceived()) {
    if (const auto n = NumberOf(r); n && r.status / 100 == 2) out.insert(*n);
  }
  return out;
}

// A small tmpfs mounted for the life of a test, for a disk that fills up or turns read-only.
// Mounting needs root (CI runs as root); Error() says why it did not work.
class Tmpfs {
 public:
  Tmpfs(fs::path dir, std::size_t bytes)
      : dir_(std::move(dir)), options_("size=" + std::to_string(bytes)) {
    fs::create_directories(dir_);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options_.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  // Makes the file system read-only, or writable again.
  bool SetReadOnly(bool read_only) {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", flags, options_.c_str()) == 0) return true;
    error_ = std::strerror(errno);
    return false;
  }

 private:
  fs::path dir_;
  std::string options_;
  bool mounted_ = false;
  std::string error_;
};

constexpr const char* kPD0CDecoded =
    R"(datagram_total{datagram="pd0c",device="DHS",direction="rx",result="ok"})";

class OutboxService : public ::testing::Test {
 protected:
  fs::path Outbox() const { return outbox_.empty() ? s_.dir.Path() / "outbox" : outbox_; }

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

  // Mounts a tmpfs of `bytes` and puts the outbox in it; false (with the reason in `why`) when
  // that cannot be done here.
  bool OutboxOnTmpfs(std::size_t bytes, std::string& why) {
    if (::geteuid() != 0) {
      why = "mounting a tmpfs needs root";
      return false;
    }
    disk_ = std::make_unique<Tmpfs>(s_.dir.Path() / "disk", bytes);
    if (!disk_->Mounted()) {
      why = "cannot mount a tmpfs: " + disk_->Error();
      return false;
    }
    outbox_ = s_.dir.Path() / "disk" / "outbox";
    return true;
  }
  double Dropped() const {
    const std::string scrape = Scrape();
    double total = 0;
    for (const char* reason : {"cap", "corrupt", "io"}) {
      total += ScrapeSample(scrape, std::string("outbox_dropped_total{reason=\"") + reason + "\"}");
    }
    return total;
  }
  static bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    for (const auto deadline = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      if (condition()) return true;
    }
    return condition();
  }
  // Waits until each of the `sent` documents was delivered or counted as dropped.
  bool WaitAccounted(int sent, std::chrono::seconds timeout) {
    for (const auto deadline = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      if (static_cast<double>(NumbersDelivered(sink_).size()) + Dropped() >= sent) return true;
    }
    return false;
  }

  PutRecorder sink_;
  ServiceSetup s_;
  fs::path outbox_;
  std::unique_ptr<Tmpfs> disk_;  // unmounted after the service stopped, before s_ is removed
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
  // The last one is acknowledged once its answer is read, just after the endpoint has it.
  EXPECT_TRUE(WaitUntil([&] { return ScrapeSample(Scrape(), "outbox_documents") == 0; }, 10s))
      << Scrape();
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

TEST_F(OutboxService, AFullDiskNeverStopsTheReceivingAndEveryDocumentIsAccountedFor) {
  std::string why;
  if (!OutboxOnTmpfs(64 * 1024, why)) GTEST_SKIP() << why;  // some 20 documents
  sink_.SetStatus(503);
  Start();
  Send(0, 400);
  ASSERT_TRUE(WaitForSample(kPD0CDecoded, 400, 10s)) << "receiving stopped\n" << Scrape();
  EXPECT_TRUE(p_->WaitForOutput("No space left on device", 5s)) << p_->Output();
  EXPECT_GT(ScrapeSample(Scrape(), "outbox_dropped_total{reason=\"io\"}"), 0);

  sink_.SetStatus(204);
  ASSERT_TRUE(WaitAccounted(400, 60s)) << Scrape();
  ASSERT_TRUE(WaitForSample("outbox_sent_total", 1, 10s)) << "what was kept is delivered";
  const std::string scrape = Scrape();
  EXPECT_EQ(static_cast<double>(NumbersDelivered(sink_).size()) + Dropped(), 400) << scrape;
  EXPECT_EQ(ScrapeSample(scrape, "outbox_documents"), 0) << scrape;
  EXPECT_EQ(ScrapeSample(scrape, "outbox_bytes"), static_cast<double>(DiskBytes(Outbox())));
}

TEST_F(OutboxService, AVanishedDirectoryIsMadeAgainAndWhatWentWithItIsCountedOnce) {
  s_.env["KORVANE__OUTBOX__REOPEN_INTERVAL_IN_SECONDS"] = "1";
  sink_.SetStatus(503);
  Start();
  Send(0, 20);
  ASSERT_TRUE(WaitForSample("outbox_documents", 20, 10s)) << Scrape();
  fs::remove_all(Outbox());
  Send(20, 25);
  ASSERT_TRUE(p_->WaitForOutput("documents kept in the outbox are lost", 10s)) << p_->Output();
  ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(Outbox()); }, 10s)) << "never made again";
  ASSERT_TRUE(WaitUntil([&] { return ScrapeSample(Scrape(), "outbox_documents") <= 5; }, 10s))
      << "the gauge does not follow the disk\n"
      << Scrape();

  Send(25, 40);  // the outage goes on: kept in the directory made again
  ASSERT_TRUE(WaitForSample("outbox_documents", 15, 10s)) << Scrape();
  EXPECT_GT(DiskBytes(Outbox()), 0U);
  sink_.SetStatus(204);
  ASSERT_TRUE(p_->WaitForOutput("endpoint accepts documents again", 40s)) << p_->Output();
  ASSERT_TRUE(WaitAccounted(40, 30s)) << Scrape();
  EXPECT_EQ(static_cast<double>(NumbersDelivered(sink_).size()) + Dropped(), 40) << Scrape();
  EXPECT_GE(Dropped(), 20);
  std::smatch m;
  const std::string out = p_->Output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(kept=(\d+) lost=(\d+))"))) << out;
  EXPECT_LE(std::stoi(m[1].str()), 20) << "the lost ones are not claimed as kept: " << m[0];
  EXPECT_GE(std::stoi(m[2].str()), 20) << m[0];
}

TEST_F(OutboxService, AReadOnlyDiskDivertsToBestEffortUntilItIsWritableAgain) {
  std::string why;
  if (!OutboxOnTmpfs(1024 * 1024, why)) GTEST_SKIP() << why;
  s_.env["KORVANE__OUTBOX__REOPEN_INTERVAL_IN_SECONDS"] = "1";
  Start();
  ASSERT_TRUE(disk_->SetReadOnly(true)) << disk_->Error();
  sink_.SetStatus(503);
  Send(0, 30);
  ASSERT_TRUE(WaitForSample(kPD0CDecoded, 30, 10s)) << "receiving stopped\n" << Scrape();
  EXPECT_TRUE(p_->WaitForOutput("Read-only file system", 5s)) << p_->Output();
  ASSERT_TRUE(WaitAccounted(30, 10s)) << "each sent once, then dropped\n" << Scrape();

  ASSERT_TRUE(disk_->SetReadOnly(false)) << disk_->Error();
  int sent = 30;
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       ScrapeSample(Scrape(), "outbox_documents") <= 0 &&
       std::chrono::steady_clock::now() < deadline;
       ++sent) {
    Send(sent, sent + 1);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GT(ScrapeSample(Scrape(), "outbox_documents"), 0) << "never kept again\n" << p_->Output();
  sink_.SetStatus(204);
  ASSERT_TRUE(WaitAccounted(sent, 30s)) << Scrape();
  EXPECT_EQ(static_cast<double>(NumbersDelivered(sink_).size()) + Dropped(), sent) << Scrape();
}

TEST_F(OutboxService, ASecondInstanceOnTheSameDirectoryDoesNotStartAndADeadOneDoesNotBlock) {
  Start();
  ServiceSetup second;
  second.env["KORVANE__OUT_ENDPOINT"] = sink_.URL();
  second.env["KORVANE__OUTBOX__DIRECTORY"] = Outbox().string();
  second.WriteConfig(second.DefaultConfig());
  auto p2 = second.Start();
  EXPECT_EQ(p2->Wait(10s), 1) << p2->Output();
  const std::string out = p2->Output();
  EXPECT_NE(out.find("failed to setup service"), std::string::npos) << out;
  EXPECT_NE(out.find("outbox directory " + Outbox().string() + " is in use"), std::string::npos)
      << out;
  EXPECT_NE(out.find("(pid " + std::to_string(p_->Pid()) + ")"), std::string::npos) << out;

  p_->Signal(SIGKILL);
  (void)p_->Wait(5s);
  p_.reset();
  Start();  // the lock went with the process
  // Datagrams until one is delivered: the listener may be announced before it is bound.
  for (int i = 0; i < 100 && !sink_.WaitFor(1, 100ms); ++i) Send(i, i + 1);
  ASSERT_TRUE(sink_.WaitFor(1, 5s)) << Scrape();
}

TEST(OutboxConfig, DirectoriesThatCannotBeTheOutboxsOwnStopTheStartNamingTheKey) {
  TempDir tmp;
  fs::create_directories(tmp.Path() / "shared");
  WriteFile(tmp.Path() / "shared" / "notes.txt", "x");
  fs::create_symlink("/etc", tmp.Path() / "etc-link");
  fs::create_symlink("/proc", tmp.Path() / "proc-link");
  for (const std::string& dir :
       {std::string("/"), std::string("/proc/korvane"), std::string("/sys/korvane"),
        std::string("/dev/shm/korvane"), (tmp.Path() / "etc-link").string(),
        (tmp.Path() / "proc-link" / "outbox").string(), (tmp.Path() / "shared").string(),
        (tmp.Path() / "a/../shared/").string(), "/" + std::string(PATH_MAX, 'o')}) {
    ServiceSetup s;
    s.env["KORVANE__OUTBOX__DIRECTORY"] = dir;
    s.WriteConfig(s.DefaultConfig());
    auto p = s.Start();
    EXPECT_EQ(p->Wait(10s), 1) << dir << "\n" << p->Output();
    EXPECT_NE(p->Output().find("failed to validate configuration"), std::string::npos) << dir;
    EXPECT_NE(p->Output().find("outbox.directory"), std::string::npos) << p->Output();
  }
  EXPECT_FALSE(fs::exists("/etc/lock"));
  EXPECT_FALSE(fs::exists("/etc/cursor"));
}

TEST_F(OutboxService, TheAgeOfKeptDocumentsSurvivesTheWallClockSteppingBack) {
  // libfaketime moves the service's wall clock (only) while it runs, from a file it rereads.
  const fs::path faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (!fs::exists(faketime)) GTEST_SKIP() << "needs libfaketime (" << faketime << ")";
  // The service is built like this test: with a sanitizer, or for another architecture.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libfaketime's start-up clashes with the sanitizer's allocator";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "libfaketime's start-up clashes with the sanitizer's allocator";
#endif
#endif
#if !defined(__x86_64__)
  GTEST_SKIP() << "this machine's libfaketime does not load into a service of another architecture";
#endif
  const fs::path offset = s_.dir.Path() / "faketime";
  WriteFile(offset, "+0\n");
  s_.env["LD_PRELOAD"] = faketime.string();
  s_.env["FAKETIME_TIMESTAMP_FILE"] = offset.string();
  s_.env["FAKETIME_NO_CACHE"] = "1";
  s_.env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
  sink_.SetStatus(503);
  Start();
  Send(0, 10);
  ASSERT_TRUE(WaitForSample("outbox_documents", 10, 10s)) << Scrape();
  ASSERT_TRUE(WaitForSample("outbox_oldest_document_age_seconds", 2, 10s)) << Scrape();
  WriteFile(offset, "-365d\n");  // read again at every clock reading: the scrape sees it
  EXPECT_GE(ScrapeSample(Scrape(), "outbox_oldest_document_age_seconds"), 2) << Scrape();
  Send(10, 12);
  ASSERT_TRUE(WaitForSample("outbox_oldest_document_age_seconds", 3, 10s)) << "it still ages";

  sink_.SetStatus(204);
  for (const auto deadline = std::chrono::steady_clock::now() + 40s;
       WithoutRepeats(NumbersReceived(sink_)) != Range(0, 12) &&
       std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(NumbersDelivered(sink_).size(), 12U);
  ASSERT_TRUE(WaitForSample("outbox_sent_total", 12, 10s)) << Scrape();
  EXPECT_EQ(ScrapeSample(Scrape(), "outbox_documents"), 0);
  EXPECT_EQ(ScrapeSample(Scrape(), "outbox_oldest_document_age_seconds"), 0);
}

}  // namespace
}  // namespace korvane::testsupport
