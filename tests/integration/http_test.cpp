// The probes and the metrics endpoint of the running service, as an orchestrator and a scraper
// see them.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "integration/service_fixture.hpp"
#include "support/http_probe.hpp"
#include "support/time_scale.hpp"

namespace korvane::testsupport {
namespace {

TEST(HTTPService, ProbesAnswerWhileRunning) {
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", 10s)) << p->Output();

  EXPECT_EQ(HTTPRequest(s.service_port, "GET", "/livez").status, 200);
  EXPECT_EQ(HTTPRequest(s.service_port, "GET", "/readyz").status, 200);
  const auto info = HTTPRequest(s.service_port, "GET", "/infoz");
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.body, R"({"service_name":"korvane","readiness_conditions":{"service":true}})");
  EXPECT_EQ(HTTPRequest(s.service_port, "POST", "/readyz").status, 405);
  EXPECT_EQ(HTTPRequest(s.service_port, "GET", "/nope").status, 404);

  const auto scrape = HTTPRequest(s.prometheus_port, "GET", "/metrics");
  EXPECT_EQ(scrape.status, 200);
  EXPECT_NE(scrape.body.find("process_resident_memory_bytes "), std::string::npos) << scrape.body;
  EXPECT_EQ(scrape.body.find("http_send_count"), std::string::npos) << scrape.body;
  EXPECT_EQ(scrape.body.find("build_info"), std::string::npos) << scrape.body;
  EXPECT_EQ(HTTPRequest(s.prometheus_port, "GET", "/other").status, 404);

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(10s), 0) << p->Output();
  EXPECT_NE(p->Output().find("http server shutdown complete"), std::string::npos) << p->Output();
}

TEST(HTTPService, WithoutMetricsSectionRunsWithoutMetricsPort) {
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
  EXPECT_EQ(HTTPRequest(s.service_port, "GET", "/readyz").status, 200);
  EXPECT_EQ(TCPConnect(s.prometheus_port), -1);
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(10s), 0);
}

TEST(HTTPService, TakenPortIsLoggedAndServiceRunsOn) {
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
  EXPECT_EQ(HTTPRequest(s.service_port, "GET", "/livez").status, 200);
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(10s), 0);
}

TEST(HTTPService, SlowClientDoesNotHoldUpShutdown) {
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", 10s)) << p->Output();
  const int slow = TCPConnect(s.service_port);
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
  const int fd = TCPConnect(port);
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
TEST(HTTPService, IdleKeepAliveClientsCannotExhaustDescriptors) {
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
  EXPECT_EQ(HTTPRequest(s.service_port, "GET", "/readyz").status, 200);
  EXPECT_EQ(HTTPRequest(s.prometheus_port, "GET", "/metrics").status, 200);
  // Both servers together hold at most 2 x 32 connections beyond what the service had at start,
  // once each has seen the two requests above close (until then, one may hold a 33rd).
  const std::size_t bound = at_start + 2 * 32;
  std::size_t open = OpenDescriptors(p->Pid());
  for (const auto deadline = std::chrono::steady_clock::now() + Scaled(5s);
       open > bound && std::chrono::steady_clock::now() < deadline;
       open = OpenDescriptors(p->Pid())) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(open, bound);
  for (int fd : clients) ::close(fd);

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(10s), 0) << p->Output();
  EXPECT_EQ(p->Output().find("Too many open files"), std::string::npos) << p->Output();
}

// A connection that pipelines `request` and never reads an answer: its small receive buffer soon
// fills, and the service's write stalls. Requests are pushed whenever the socket takes them.
class NeverReads {
 public:
  NeverReads(int port, const std::string& request) {
    for (int i = 0; i < 64; ++i) requests_ += request;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) Push();
  }
  ~NeverReads() { ::close(fd_); }
  NeverReads(const NeverReads&) = delete;
  NeverReads& operator=(const NeverReads&) = delete;

  void Push() {
    while (true) {
      if (pending_.empty()) pending_ = requests_;
      const auto n = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) return;
      pending_.erase(0, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string requests_;
  std::string pending_;
};

// Clients that pipeline probes or scrapes and never read the answers, and clients that never
// finish their headers, more than both servers hold: every probe and scrape is still answered.
TEST(HTTPService, ProbesAnsweredWhileClientsThatNeverReadHoldConnections) {
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", 10s)) << p->Output();

  std::vector<std::unique_ptr<NeverReads>> stalled;
  std::vector<int> slow;
  for (int i = 0; i < 40; ++i) {
    stalled.push_back(
        std::make_unique<NeverReads>(s.service_port, "GET /livez HTTP/1.1\r\nHost: x\r\n\r\n"));
    stalled.push_back(std::make_unique<NeverReads>(s.prometheus_port,
                                                   "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
    for (const int port : {s.service_port, s.prometheus_port}) {
      const int fd = TCPConnect(port);
      const std::string partial = "GET /livez HTTP/1.1\r\nX-Slow: a";
      if (fd >= 0) ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
      slow.push_back(fd);
    }
  }
  for (int round = 0; round < 10; ++round) {
    for (auto& c : stalled) c->Push();
    EXPECT_EQ(HTTPRequest(s.service_port, "GET", "/livez").status, 200) << round;
    EXPECT_EQ(HTTPRequest(s.service_port, "GET", "/readyz").status, 200) << round;
    EXPECT_EQ(HTTPRequest(s.prometheus_port, "GET", "/metrics").status, 200) << round;
  }
  for (const int fd : slow) ::close(fd);

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(12s), 0) << p->Output();
  EXPECT_NE(p->Output().find("http server shutdown complete"), std::string::npos);
}

// Both servers listen on the configured address only; the start lines name it.
TEST(HTTPService, ListensOnTheConfiguredAddress) {
  ServiceSetup s;
  s.env["KORVANE__SERVICE__ADDRESS"] = "127.0.0.1";
  s.env["KORVANE__METRICS__PROMETHEUS__ADDRESS"] = "127.0.0.1";
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", 10s)) << p->Output();
  for (const int port : {s.service_port, s.prometheus_port}) {
    EXPECT_NE(p->Output().find("HTTP interface starting on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << p->Output();
  }
  EXPECT_EQ(HTTPRequest(s.service_port, "GET", "/livez").status, 200);
  EXPECT_EQ(HTTPRequest(s.prometheus_port, "GET", "/metrics").status, 200);
  // 127.0.0.2 is loopback as well, but not the address listened on.
  for (const int port : {s.service_port, s.prometheus_port}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
    ::close(fd);
  }
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(10s), 0) << p->Output();
}

TEST(HTTPService, MalformedAddressStopsTheStartNamingTheKey) {
  ServiceSetup s;
  s.env["KORVANE__SERVICE__ADDRESS"] = "127.0.0.1:8080";
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  EXPECT_EQ(p->Wait(10s), 1) << p->Output();
  const std::string out = p->Output();
  const auto at = out.find("service.address must be empty, an IP address or a host name, got ");
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find("127.0.0.1:8080", at), std::string::npos) << out;
  EXPECT_EQ(out.find("HTTP interface starting"), std::string::npos) << out;
}

}  // namespace
}  // namespace korvane::testsupport
