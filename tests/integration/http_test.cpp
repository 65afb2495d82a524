// The probes and the metrics endpoint of the running service, as an orchestrator and a scraper
// see them.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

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

}  // namespace
}  // namespace korvane::testsupport
