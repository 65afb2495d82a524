// The probes and the metrics endpoint of the running service, as an orchestrator and a scraper
// see them.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "integration/service_fixture.hpp"
#include "support/http_probe.hpp"

namespace korvane::testsupport {
namespace {

TEST(HttpService, ProbesAnswerWhileRunning) {
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", 10s)) << p->Output();

  EXPECT_EQ(HttpRequest(s.service_port, "GET", "/livez").status, 200);
  EXPECT_EQ(HttpRequest(s.service_port, "GET", "/readyz").status, 200);
  const auto info = HttpRequest(s.service_port, "GET", "/infoz");
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.body, R"({"service_name":"korvane","readiness_conditions":{"service":true}})");
  EXPECT_EQ(HttpRequest(s.service_port, "POST", "/readyz").status, 405);
  EXPECT_EQ(HttpRequest(s.service_port, "GET", "/nope").status, 404);

  const auto scrape = HttpRequest(s.prometheus_port, "GET", "/metrics");
  EXPECT_EQ(scrape.status, 200);
  EXPECT_NE(scrape.body.find("process_resident_memory_bytes "), std::string::npos) << scrape.body;
  EXPECT_EQ(scrape.body.find("http_send_count"), std::string::npos) << scrape.body;
  EXPECT_EQ(scrape.body.find("build_info"), std::string::npos) << scrape.body;
  EXPECT_EQ(HttpRequest(s.prometheus_port, "GET", "/other").status, 404);

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(10s), 0) << p->Output();
  EXPECT_NE(p->Output().find("http server shutdown complete"), std::string::npos) << p->Output();
}

TEST(HttpService, WithoutMetricsSectionRunsWithoutMetricsPort) {
  ServiceSetup s;
  std::string yaml = s.DefaultConfig();
  const auto from = yaml.find("metrics:\n");
  const auto to = yaml.find("dhs:\n");
  yaml.erase(from, to - from);
  s.WriteConfig(yaml);
  auto p = s.Start();
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", 10s)) << p->Output();
  EXPECT_NE(p->Output().find("cannot configure metrics"), std::string::npos) << p->Output();
  EXPECT_NE(p->Output().find("config cannot be nil"), std::string::npos) << p->Output();
  EXPECT_EQ(HttpRequest(s.service_port, "GET", "/readyz").status, 200);
  EXPECT_EQ(TcpConnect(s.prometheus_port), -1);
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(10s), 0);
}

TEST(HttpService, TakenPortIsLoggedAndServiceRunsOn) {
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig());
  auto first = s.Start();
  ASSERT_TRUE(first->WaitForOutput("Started korvane(", 10s)) << first->Output();

  ServiceSetup second_setup;
  second_setup.service_port = s.service_port;  // both ports already taken by the first
  second_setup.prometheus_port = s.prometheus_port;
  second_setup.WriteConfig(second_setup.DefaultConfig());
  auto second = second_setup.Start();
  ASSERT_TRUE(second->WaitForOutput("Started korvane(", 10s)) << second->Output();
  EXPECT_TRUE(second->WaitForOutput("Address already in use", 5s)) << second->Output();
  second->Signal(SIGTERM);
  EXPECT_EQ(second->Wait(10s), 0) << second->Output();
  EXPECT_EQ(HttpRequest(s.service_port, "GET", "/livez").status, 200);
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(10s), 0);
}

TEST(HttpService, SlowClientDoesNotHoldUpShutdown) {
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", 10s)) << p->Output();
  const int slow = TcpConnect(s.service_port);
  ASSERT_GE(slow, 0);
  const std::string partial = "GET /livez HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  ::send(slow, partial.data(), partial.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(100ms);
  const auto begin = std::chrono::steady_clock::now();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(12s), 0) << p->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 11s);
  ::close(slow);
}

// The descriptors a process holds open.
std::size_t OpenDescriptors(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++n;
  }
  return n;
}

// Opens a connection, asks for `path` on it and keeps it open and idle afterwards; -1 when no
// answer came within 3 s.
int IdleKeepAlive(int port, const std::string& path) {
  const int fd = TcpConnect(port);
  if (fd < 0) return -1;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  timeval tv{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  if (::recv(fd, buf, sizeof buf, 0) <= 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Hundreds of idle keep-alive clients on the probe and metrics ports must not use up the
// service's descriptors: it starts with room for 256 only, and still answers every probe and
// scrape while holding a bounded number of descriptors.
TEST(HttpService, IdleKeepAliveClientsCannotExhaustDescriptors) {
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);  // inherited by the service
  auto p = s.Start();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", 10s)) << p->Output();
  const std::size_t at_start = OpenDescriptors(p->Pid());

  std::vector<int> clients;
  bool answered = true;  // stops at the first client left without an answer
  for (int i = 0; i < 150 && answered; ++i) {
    for (const auto& [port, path] :
         {std::pair{s.service_port, "/livez"}, std::pair{s.prometheus_port, "/metrics"}}) {
      const int fd = IdleKeepAlive(port, path);
      answered = answered && fd >= 0;
      EXPECT_GE(fd, 0) << "client " << i << " on " << path;
      if (fd >= 0) clients.push_back(fd);
    }
  }
  EXPECT_EQ(HttpRequest(s.service_port, "GET", "/readyz").status, 200);
  EXPECT_EQ(HttpRequest(s.prometheus_port, "GET", "/metrics").status, 200);
  // Both servers together hold at most 2 x 32 connections beyond what the service had at start.
  EXPECT_LE(OpenDescriptors(p->Pid()), at_start + 2 * 32);
  for (int fd : clients) ::close(fd);

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(10s), 0) << p->Output();
  EXPECT_EQ(p->Output().find("Too many open files"), std::string::npos) << p->Output();
}

}  // namespace
}  // namespace korvane::testsupport
