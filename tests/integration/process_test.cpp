// The korvane process under the conditions a train's computer may give it: standard output that
// goes away or was never there, signals that keep coming while it stops, a low descriptor limit,
// a port that is taken, what a crash or power cut left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "integration/service_fixture.hpp"
#include "support/http_probe.hpp"

namespace korvane::testsupport {
namespace {

constexpr auto kExit = 10s;

// Polls /readyz until it answers 200.
bool WaitUntilReady(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HTTPRequest(port, "GET", "/readyz", {}, 500).status == 200) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Reads from `fd` until `lines` newlines have arrived, like `head -n <lines>`.
bool ReadLines(int fd, int lines, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char c = 0;
  while (lines > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    if (::read(fd, &c, 1) != 1) return false;
    if (c == '\n') --lines;
  }
  return true;
}

TEST(Process, ClosedStdoutPipeLosesLinesNotTheProcess) {
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig());  // debug lines on standard output
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  Process p(Process::Options{.program = BinaryPath("korvane").string(),
                             .args = {"-config", s.ConfigPath().string()},
                             .env = s.env,
                             .work_dir = s.dir.Path(),
                             .stdout_fd = pipe_fds[1]});
  ::close(pipe_fds[1]);
  // `korvane ... | head -n 2`: two lines are read, then the reader is gone.
  ASSERT_TRUE(ReadLines(pipe_fds[0], 2, kExit)) << p.Output();
  ::close(pipe_fds[0]);

  ASSERT_TRUE(WaitUntilReady(s.service_port, kExit)) << p.Output();
  // Probes log at debug level: more lines into the closed pipe.
  for (int i = 0; i < 5; ++i) HTTPRequest(s.service_port, "GET", "/livez");
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(kExit), 0) << p.Output();
}

TEST(Process, StartedWithStdoutClosedKeepsTextOutOfTheLogFile) {
  ServiceSetup s;
  const auto log_file = s.dir.Path() / "log" / "korvane.log";
  std::string config = s.DefaultConfig();
  const std::string logging = "logging:\n  stdout_level: debug\n";
  ASSERT_EQ(config.rfind(logging, 0), 0u);
  config.replace(0, logging.size(),
                 "logging:\n  stdout_level: debug\n  log_files:\n    - filename: " +
                     log_file.string() + "\n      level_filter: debug\n");
  s.WriteConfig(config);
  Process p(Process::Options{.program = BinaryPath("korvane").string(),
                             .args = {"-config", s.ConfigPath().string()},
                             .env = s.env,
                             .work_dir = s.dir.Path(),
                             .stdout_fd = -1});  // `korvane >&-`
  const auto deadline = std::chrono::steady_clock::now() + kExit;
  while (ReadFile(log_file).find("Started korvane(") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(ReadFile(log_file).find("Started korvane("), std::string::npos) << p.Output();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(kExit), 0) << p.Output();

  std::istringstream lines(ReadFile(log_file));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(line.starts_with("{\"@timestamp\":") && line.ends_with("}")) << line;
  }
  EXPECT_GT(count, 3);
  EXPECT_NE(ReadFile(log_file).find("Shutting down"), std::string::npos);
}

// A crash or power cut can leave a log file whose last line was cut short and a spool dot-file
// that was never renamed into place. The next run starts its log entries on a line of their own
// and removes its own dot-files, and nothing else.
TEST(Process, NextStartAfterACrashLeavesNoDebris) {
  ServiceSetup s;
  const auto log_file = s.dir.Path() / "korvane.log";
  std::string config = s.DefaultConfig();
  const std::string logging = "logging:\n  stdout_level: debug\n";
  ASSERT_EQ(config.rfind(logging, 0), 0u);
  config.replace(
      0, logging.size(),
      "logging:\n  stdout_level: debug\n  log_files:\n    - filename: " + log_file.string() + "\n");
  s.WriteConfig(config);
  const std::string whole = R"({"@timestamp":"2025-05-09T11:11:01.042Z","level":"info"})";
  const std::string cut = R"({"@timestamp":"2025-05-09T11:11:02.042Z","lev)";
  WriteFile(log_file, whole + "\n" + cut);
  WriteFile(s.SpoolDir() / ".korvane.txt3141592653", "<<<tvk_generic_metrics>>>\nkorvane ra");
  WriteFile(s.SpoolDir() / ".korvane_stats.txt271828", "<<<stats>>>\n");
  WriteFile(s.SpoolDir() / ".other.txt123", "another service's");

  auto p = s.Start();
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", kExit)) << p->Output();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(kExit), 0) << p->Output();

  std::vector<std::string> spool;
  for (const auto& e : std::filesystem::directory_iterator(s.SpoolDir())) {
    spool.push_back(e.path().filename().string());
  }
  std::erase_if(spool, [](const std::string& name) { return name.starts_with("korvane"); });
  EXPECT_EQ(spool, std::vector<std::string>{".other.txt123"});

  std::istringstream lines(ReadFile(log_file));
  std::vector<std::string> read;
  for (std::string line; std::getline(lines, line);) read.push_back(line);
  ASSERT_GT(read.size(), 3u) << ReadFile(log_file);
  EXPECT_EQ(read[0], whole);
  EXPECT_EQ(read[1], cut);
  for (std::size_t i = 2; i < read.size(); ++i) {
    EXPECT_TRUE(read[i].starts_with("{\"@timestamp\":") && read[i].ends_with("}")) << read[i];
  }
  EXPECT_NE(ReadFile(log_file).find("Removed leftover temporary spool file " +
                                    (s.SpoolDir() / ".korvane.txt3141592653").string()),
            std::string::npos);
}

TEST(Process, SignalsDuringShutdownHaveNoEffect) {
  // Five runs: a late signal that ends the process shows up as 143 or 130 in some of them.
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    ServiceSetup s;
    s.WriteConfig(s.DefaultConfig());
    auto p = s.Start();
    ASSERT_TRUE(p->WaitForOutput("Started korvane(", kExit)) << p->Output();
    p->Signal(SIGTERM);
    // Keep signalling until the process has gone.
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + kExit;
    for (int i = 0; !status && std::chrono::steady_clock::now() < deadline; ++i) {
      p->Signal(i % 2 == 0 ? SIGTERM : SIGINT);
      status = p->Wait(1ms);
    }
    ASSERT_EQ(status, 0) << p->Output();
    EXPECT_NE(p->Output().find("Shutting down"), std::string::npos) << p->Output();
  }
}

// How often `text` occurs in `output`.
int Count(const std::string& output, const std::string& text) {
  int n = 0;
  for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
  return n;
}

TEST(Process, ReloadAndUserSignalsAreLoggedOnceAndIgnored) {
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  ASSERT_TRUE(WaitUntilReady(s.service_port, kExit)) << p->Output();
  const std::string reason =
      " ignored: the configuration is read only at start; restart the service to apply changes";
  // Pending signals are taken lowest number first: once the line of the next one shows, the
  // repeat sent before it has been taken too. SIGTERM (15) comes after all of them.
  const std::vector<std::pair<int, std::string>> signals = {
      {SIGHUP, "SIGHUP"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}};
  for (const auto& [signal, name] : signals) {
    SCOPED_TRACE(name);
    p->Signal(signal);
    ASSERT_TRUE(p->WaitForOutput(name + reason, kExit)) << p->Output();
    p->Signal(signal);  // a repeat is taken quietly
    EXPECT_EQ(HTTPRequest(s.service_port, "GET", "/readyz", {}, 2000).status, 200) << p->Output();
  }
  p->Signal(SIGHUP);
  p->Signal(SIGTERM);
  ASSERT_EQ(p->Wait(kExit), 0) << p->Output();
  const std::string output = p->Output();
  for (const auto& [signal, name] : signals) EXPECT_EQ(Count(output, name + reason), 1) << output;
  EXPECT_NE(output.find("Shutting down"), std::string::npos) << output;
}

TEST(Process, UnknownConfigurationKeysAreWarnedAndTheServiceRuns) {
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig() + "outbox:\n  directroy: /var/lib/korvane\noutbxo:\n");
  s.env["KORVANE__DHS_TRDP__PROT"] = "17225";
  auto p = s.Start();
  ASSERT_TRUE(WaitUntilReady(s.service_port, kExit)) << p->Output();
  p->Signal(SIGTERM);
  ASSERT_EQ(p->Wait(kExit), 0) << p->Output();
  const std::string output = p->Output();
  for (const std::string line : {
           "unknown configuration key outbox.directroy (did you mean outbox.directory?)",
           "unknown configuration key outbxo (did you mean outbox?)",
           "unknown configuration key dhs_trdp.prot from KORVANE__DHS_TRDP__PROT (did you mean "
           "dhs_trdp.port?)",
       }) {
    EXPECT_EQ(Count(output, line), 1) << line << "\n" << output;
  }
  // Every other key of the configuration is known.
  EXPECT_EQ(Count(output, "unknown configuration key"), 3) << output;
}

TEST(Process, RaisesTheDescriptorLimitToTheHardLimit) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to tell";
  // The child inherits a low soft limit.
  rlimit low = own;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", kExit)) << p->Output();

  std::istringstream limits(ReadFile("/proc/" + std::to_string(p->Pid()) + "/limits"));
  std::string soft, hard;
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    fields >> soft >> hard;
  }
  EXPECT_EQ(soft, std::to_string(own.rlim_max));
  EXPECT_EQ(hard, std::to_string(own.rlim_max));
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(kExit), 0) << p->Output();
}

TEST(Process, TakenCocePortEndsStartUpWithTheListenerLine) {
  ServiceSetup s;
  UDPPeer taken(s.coce_port);
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  EXPECT_EQ(p->Wait(kExit), 1) << p->Output();
  const std::string out = p->Output();
  EXPECT_NE(out.find("level=fatal msg=\"Failed to setup UDP listener on diag port\""),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Started korvane("), std::string::npos) << out;
  EXPECT_EQ(out.find("Shutting down"), std::string::npos) << out;
}

// A probe or metrics port that is taken: the server's start fails with the listen error, which it
// logs as its end, and the service runs on without that endpoint; its stop is orderly.
TEST(Process, TakenHTTPPortLeavesTheServiceRunningWithoutThatEndpoint) {
  const struct {
    const char* name;
    int ServiceSetup::* port;
  } cases[] = {
      {"probe port", &ServiceSetup::service_port},
      {"metrics port", &ServiceSetup::prometheus_port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceSetup s;
    RefusingPort taken;  // bound by another socket
    s.*c.port = taken.Port();
    s.WriteConfig(s.DefaultConfig());
    auto p = s.Start();
    ASSERT_TRUE(p->WaitForOutput("Started korvane(", kExit)) << p->Output();
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(kExit), 0) << p->Output();
    const std::string out = p->Output();
    const std::string cause = "listen tcp :" + std::to_string(taken.Port()) + ": ";
    const auto unexpected = out.find("level=error msg=\"http server stopped unexpectedly\"");
    ASSERT_NE(unexpected, std::string::npos) << out;
    EXPECT_NE(out.find(cause, unexpected), std::string::npos) << cause << "\n" << out;
    EXPECT_EQ(out.find("failed to setup service"), std::string::npos) << out;
    EXPECT_NE(out.find("Shutting down"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace korvane::testsupport
