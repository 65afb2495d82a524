// The probes and the metrics endpoint of the running service, as an orchestrator and a scraper
// see them.

#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "integration/service_fixture.hpp"
#include "support/http_probe.hpp"

namespace korvane::testsupport {
namespace {

TEST(HttpService, ProbesAnswerWhileRunning) {
  ServiceSetup s;
  s.write_config(s.default_config());
  auto p = s.start();
  ASSERT_TRUE(p->wait_for_output("Started korvane(", 10s)) << p->output();

  EXPECT_EQ(http_request(s.service_port, "GET", "/livez").status, 200);
  EXPECT_EQ(http_request(s.service_port, "GET", "/readyz").status, 200);
  const auto info = http_request(s.service_port, "GET", "/infoz");
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.body, R"({"service_name":"korvane","readiness_conditions":{"service":true}})");
  EXPECT_EQ(http_request(s.service_port, "POST", "/readyz").status, 405);
  EXPECT_EQ(http_request(s.service_port, "GET", "/nope").status, 404);

  const auto scrape = http_request(s.prometheus_port, "GET", "/metrics");
  EXPECT_EQ(scrape.status, 200);
  EXPECT_NE(scrape.body.find("process_resident_memory_bytes "), std::string::npos) << scrape.body;
  EXPECT_EQ(scrape.body.find("http_send_count"), std::string::npos) << scrape.body;
  EXPECT_EQ(scrape.body.find("build_info"), std::string::npos) << scrape.body;
  EXPECT_EQ(http_request(s.prometheus_port, "GET", "/other").status, 404);

  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(10s), 0) << p->output();
  EXPECT_NE(p->output().find("http server shutdown complete"), std::string::npos) << p->output();
}

TEST(HttpService, WithoutMetricsSectionRunsWithoutMetricsPort) {
  ServiceSetup s;
  std::string yaml = s.default_config();
  const auto from = yaml.find("metrics:\n");
  const auto to = yaml.find("dhs:\n");
  yaml.erase(from, to - from);
  s.write_config(yaml);
  auto p = s.start();
  ASSERT_TRUE(p->wait_for_output("Started korvane(", 10s)) << p->output();
  EXPECT_NE(p->output().find("cannot configure metrics"), std::string::npos) << p->output();
  EXPECT_NE(p->output().find("config cannot be nil"), std::string::npos) << p->output();
  EXPECT_EQ(http_request(s.service_port, "GET", "/readyz").status, 200);
  EXPECT_EQ(tcp_connect(s.prometheus_port), -1);
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(10s), 0);
}

TEST(HttpService, TakenPortIsLoggedAndServiceRunsOn) {
  ServiceSetup s;
  s.write_config(s.default_config());
  auto first = s.start();
  ASSERT_TRUE(first->wait_for_output("Started korvane(", 10s)) << first->output();

  ServiceSetup second_setup;
  second_setup.service_port = s.service_port;  // both ports already taken by the first
  second_setup.prometheus_port = s.prometheus_port;
  second_setup.write_config(second_setup.default_config());
  auto second = second_setup.start();
  ASSERT_TRUE(second->wait_for_output("Started korvane(", 10s)) << second->output();
  EXPECT_TRUE(second->wait_for_output("Address already in use", 5s)) << second->output();
  second->signal(SIGTERM);
  EXPECT_EQ(second->wait(10s), 0) << second->output();
  EXPECT_EQ(http_request(s.service_port, "GET", "/livez").status, 200);
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(10s), 0);
}

TEST(HttpService, SlowClientDoesNotHoldUpShutdown) {
  ServiceSetup s;
  s.write_config(s.default_config());
  auto p = s.start();
  ASSERT_TRUE(p->wait_for_output("Started korvane(", 10s)) << p->output();
  const int slow = tcp_connect(s.service_port);
  ASSERT_GE(slow, 0);
  const std::string partial = "GET /livez HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  ::send(slow, partial.data(), partial.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(100ms);
  const auto begin = std::chrono::steady_clock::now();
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(12s), 0) << p->output();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 11s);
  ::close(slow);
}

}  // namespace
}  // namespace korvane::testsupport
