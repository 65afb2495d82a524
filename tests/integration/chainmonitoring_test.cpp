// Chain monitoring in the running service: spool files in the configured directory at the flush
// interval, nothing when disabled, a refused section ends start-up, a bad directory is reported
// once and the service runs on.

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "integration/service_fixture.hpp"

namespace korvane::testsupport {
namespace {

namespace fs = std::filesystem;

bool wait_for_file(const fs::path& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(ChainMonitoringService, WritesBothSpoolFilesEverySecondWithOnlyHeaders) {
  ServiceSetup s;
  s.write_config(s.default_config());
  auto p = s.start();
  ASSERT_TRUE(p->wait_for_output("Started korvane(", 10s)) << p->output();
  const auto metrics = s.spool_dir() / "korvane.txt";
  const auto stats = s.spool_dir() / "korvane_stats.txt";
  ASSERT_TRUE(wait_for_file(metrics, 5s)) << p->output();
  ASSERT_TRUE(wait_for_file(stats, 5s));
  EXPECT_EQ(read_file(metrics), "<<<tvk_generic_metrics>>>\n");
  EXPECT_EQ(read_file(stats), "<<<stats>>>\nFORMAT=MLF1\n");

  // A removed file is back within about one flush interval.
  fs::remove(metrics);
  EXPECT_TRUE(wait_for_file(metrics, 3s));
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(10s), 0) << p->output();
}

TEST(ChainMonitoringService, DisabledWritesNothing) {
  ServiceSetup s;
  s.env["KORVANE__CHAINMONITORING__IS_DISABLED"] = "true";
  s.write_config(s.default_config());
  auto p = s.start();
  ASSERT_TRUE(p->wait_for_output("Started korvane(", 10s)) << p->output();
  // Two flush intervals without a file.
  EXPECT_FALSE(wait_for_file(s.spool_dir() / "korvane.txt", 2500ms));
  EXPECT_TRUE(fs::is_empty(s.spool_dir()));
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(10s), 0) << p->output();
}

TEST(ChainMonitoringService, MissingSectionOrBadServiceNameEndsStartUp) {
  {
    ServiceSetup s;
    s.write_config("service:\n  port: " + std::to_string(s.service_port) +
                   "\ncoce:\n  port: 17224\ndhs:\n  timeout_in_seconds: 1\n"
                   "  request_interval_in_seconds: 1\n");
    auto p = s.start();
    EXPECT_EQ(p->wait(10s), 1);
    EXPECT_NE(p->output().find("failed to configure chain monitoring: config cannot be nil"),
              std::string::npos)
        << p->output();
  }
  {
    ServiceSetup s;
    s.env["KORVANE__CHAINMONITORING__SERVICE"] = "My Service";
    s.write_config(s.default_config());
    auto p = s.start();
    EXPECT_EQ(p->wait(10s), 1);
    EXPECT_NE(p->output().find("failed to configure chain monitoring: empty or invalid service "
                               "name 'My Service'"),
              std::string::npos)
        << p->output();
  }
}

TEST(ChainMonitoringService, UnwritableSpoolDirectoryIsReportedOnceAndServiceRunsOn) {
  ServiceSetup s;
  // A regular file where the directory should be: it exists, so it is used, and every flush fails.
  const auto not_a_dir = s.dir.path() / "not-a-directory";
  write_file(not_a_dir, "x");
  s.env["KORVANE__CHAINMONITORING__SPOOL_DIRECTORY"] = not_a_dir.string();
  s.write_config(s.default_config());
  auto p = s.start();
  ASSERT_TRUE(p->wait_for_output("Failed to flush Chain Monitoring data", 10s)) << p->output();
  // Let at least two more flushes fail.
  std::this_thread::sleep_for(2500ms);
  const auto out = p->output();
  const auto first = out.find("Failed to flush Chain Monitoring data");
  EXPECT_EQ(out.find("Failed to flush Chain Monitoring data", first + 1), std::string::npos) << out;
  EXPECT_NE(out.find("level=debug", first), std::string::npos) << out;
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(10s), 0) << out;
}

}  // namespace
}  // namespace korvane::testsupport
