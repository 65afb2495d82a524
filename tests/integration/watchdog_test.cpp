// The watchdog's keep-alive from the real binary to a notify socket made here, as systemd gets it
// under a unit with WatchdogSec=: pings while the loops check in, none while one is held.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "dhs/v2/frames.hpp"
#include "integration/service_fixture.hpp"
#include "support/loopback.hpp"
#include "support/notify_listener.hpp"
#include "support/test_http_server.hpp"

namespace korvane::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// The milliseconds between `from` and `to`.
long long Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

TEST(Watchdog, PingsWhileIdleAndWithholdsThemWhileTheSenderIsHeldBySlowEndpoint) {
  // Every PUT is left unanswered: each send lasts the sender's 1 s request time-out, more than
  // the 300 ms period given here (the unit's is 30 s).
  TestHTTPServer endpoint([](const HTTPReceived&) { return HTTPReply{.hold = true}; });
  ServiceSetup s;
  const std::string path = (s.dir.Path() / "notify").string();
  NotifyListener systemd(path);
  ASSERT_TRUE(systemd.Bound());
  s.env["NOTIFY_SOCKET"] = path;
  s.env["WATCHDOG_USEC"] = "300000";
  s.env["KAVU_RSU_ZRT_TYPE"] = "zephm4";  // second generation: TRDP datagrams in
  s.env["KORVANE__OUT_ENDPOINT"] = endpoint.URL("/api/v1/devicestatus");
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();

  ASSERT_EQ(systemd.Receive(10000), "READY=1") << p->Output();
  // Idle: every receive and send loop waits for work, which counts as alive, although the
  // receive loops wake only every 5 s.
  const auto idle_from = Clock::now();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(systemd.Receive(2000), "WATCHDOG=1") << i << p->Output();
  const auto idle_ms = Ms(idle_from, Clock::now());
  EXPECT_EQ(p->Output().find("keep-alive is withheld"), std::string::npos) << p->Output();

  // One document: the sender is held for 1 s by the endpoint.
  const auto sent_at = Clock::now();
  UDPSend(s.trdp_port, dhs::v2::TRDPDatagramBuilder().GPS(dhs::v2::SampleGPSBlock()).Build());
  std::vector<long long> pings;  // ms after the datagram
  while (Clock::now() - sent_at < 2500ms) {
    if (auto notice = systemd.Receive(500); notice == "WATCHDOG=1") {
      pings.push_back(Ms(sent_at, Clock::now()));
    }
  }
  ASSERT_TRUE(p->WaitForOutput("watchdog: status-sender has not checked in for", 5s))
      << p->Output();
  EXPECT_TRUE(p->WaitForOutput("watchdog: every loop checks in again", 5s)) << p->Output();
  long long longest_gap = 0;
  for (std::size_t i = 1; i < pings.size(); ++i) {
    longest_gap = std::max(longest_gap, pings[i] - pings[i - 1]);
  }
  // Pings every 150 ms; none from 300 ms into the held send until it ends at 1 s.
  EXPECT_GE(longest_gap, 600) << p->Output();
  ASSERT_FALSE(pings.empty());
  EXPECT_GE(pings.back(), 1000) << "the pings did not come back";
  std::string timeline;
  for (const auto ms : pings) timeline += " " + std::to_string(ms);
  std::cout << "idle: 8 pings in " << idle_ms
            << " ms; after the datagram, pings at (ms):" << timeline << "; longest gap "
            << longest_gap << " ms\n";

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(15s), 0) << p->Output();
}

}  // namespace
}  // namespace korvane::testsupport
