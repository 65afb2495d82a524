// Chain monitoring in the running service: spool files in the configured directory at the flush
// interval, nothing when disabled, a refused section ends start-up, a bad directory is reported
// once and the service runs on.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "integration/service_fixture.hpp"

namespace korvane::testsupport {
namespace {

namespace fs = std::filesystem;

bool WaitForFile(const fs::path& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(ChainMonitoringService, WritesBothSpoolFilesEverySecondWithOnlyHeaders) {
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", 10s)) << p->Output();
  const auto metrics = s.SpoolDir() / "korvane.txt";
  const auto stats = s.SpoolDir() / "korvane_stats.txt";
  ASSERT_TRUE(WaitForFile(metrics, 5s)) << p->Output();
  ASSERT_TRUE(WaitForFile(stats, 5s));
  EXPECT_EQ(ReadFile(metrics), "<<<tvk_generic_metrics>>>\n");
  EXPECT_EQ(ReadFile(stats), "<<<stats>>>\nFORMAT=MLF1\n");

  // A removed file is back within about one flush interval.
  fs::remove(metrics);
  EXPECT_TRUE(WaitForFile(metrics, 3s));
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(10s), 0) << p->Output();
}

TEST(ChainMonitoringService, DisabledWritesNothing) {
  ServiceSetup s;
  s.env["KORVANE__CHAINMONITORING__IS_DISABLED"] = "true";
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", 10s)) << p->Output();
  // Two flush intervals without a file.
  EXPECT_FALSE(WaitForFile(s.SpoolDir() / "korvane.txt", 2500ms));
  EXPECT_TRUE(fs::is_empty(s.SpoolDir()));
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(10s), 0) << p->Output();
}

TEST(ChainMonitoringService, MissingSectionOrBadServiceNameEndsStartUp) {
  {
    ServiceSetup s;
    s.WriteConfig("service:\n  port: " + std::to_string(s.service_port) +
                  "\ncoce:\n  port: 17224\ndhs:\n  timeout_in_seconds: 1\n"
                  "  request_interval_in_seconds: 1\n");
    auto p = s.Start();
    EXPECT_EQ(p->Wait(10s), 1);
    EXPECT_NE(p->Output().find("failed to configure chain monitoring: config cannot be nil"),
              std::string::npos)
        << p->Output();
  }
  {
    ServiceSetup s;
    s.env["KORVANE__CHAINMONITORING__SERVICE"] = "My Service";
    s.WriteConfig(s.DefaultConfig());
    auto p = s.Start();
    EXPECT_EQ(p->Wait(10s), 1);
    EXPECT_NE(p->Output().find("failed to configure chain monitoring: empty or invalid service "
                               "name 'My Service'"),
              std::string::npos)
        << p->Output();
  }
}

TEST(ChainMonitoringService, UnwritableSpoolDirectoryIsReportedOnceAndServiceRunsOn) {
  ServiceSetup s;
  // A regular file where the directory should be: it exists, so it is used, and every flush fails.
  const auto not_a_dir = s.dir.Path() / "not-a-directory";
  WriteFile(not_a_dir, "x");
  s.env["KORVANE__CHAINMONITORING__SPOOL_DIRECTORY"] = not_a_dir.string();
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  ASSERT_TRUE(p->WaitForOutput("Failed to flush Chain Monitoring data", 10s)) << p->Output();
  // Let at least two more flushes fail.
  std::this_thread::sleep_for(2500ms);
  const auto out = p->Output();
  const auto first = out.find("Failed to flush Chain Monitoring data");
  EXPECT_EQ(out.find("Failed to flush Chain Monitoring data", first + 1), std::string::npos) << out;
  EXPECT_NE(out.find("level=debug", first), std::string::npos) << out;
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(10s), 0) << out;
}

// The agent polls the spool directory: with $TMPDIR on tmpfs and the spool directory on disk, a
// reader polling every millisecond at a 200 ms flush interval never sees an empty or partial
// file, the files are readable by everyone, and nothing else is left in the directory.
TEST(ChainMonitoringService, SpoolFilesAreOnlyEverReplacedWhole) {
  ServiceSetup s;
  s.env["TMPDIR"] = "/dev/shm";
  s.env["KORVANE__CHAINMONITORING__FLUSH_INTERVAL"] = "200ms";
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", 10s)) << p->Output();
  const auto metrics = s.SpoolDir() / "korvane.txt";
  ASSERT_TRUE(WaitForFile(metrics, 5s)) << p->Output();

  int reads = 0;
  int torn = 0;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    const std::string content = ReadFile(metrics);
    ++reads;
    if (!content.starts_with("<<<tvk_generic_metrics>>>\n") || !content.ends_with("\n")) ++torn;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(10s), 0) << p->Output();

  for (const auto& name : {"korvane.txt", "korvane_stats.txt"}) {
    const auto perms = fs::status(s.SpoolDir() / name).permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::others_read)
        << name;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(s.SpoolDir())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"korvane.txt", "korvane_stats.txt"}));
}

}  // namespace
}  // namespace korvane::testsupport
