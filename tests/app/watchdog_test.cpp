#include "app/watchdog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/notify.hpp"
#include "common/liveness.hpp"
#include "support/notify_listener.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace korvane::app {
namespace {

using namespace std::chrono_literals;
using Clock = Heartbeat::Clock;

TEST(Liveness, StalledIsALoopSilentForLongerThanThePeriodAndNotWaiting) {
  Liveness liveness;
  const Clock::time_point t0 = Clock::now();
  auto receive = liveness.Register("udp-rx:17225");
  auto send = liveness.Register("status-sender");
  receive->Beat(t0);
  send->Beat(t0);

  EXPECT_FALSE(liveness.Stalled(t0 + 100ms, 100ms));  // exactly one period: still in time
  auto stall = liveness.Stalled(t0 + 101ms, 100ms);
  ASSERT_TRUE(stall);
  EXPECT_EQ(stall->name, "udp-rx:17225");
  EXPECT_EQ(stall->age, 101ms);

  // Waiting for work is alive however long it lasts; the other loop is now the late one.
  receive->Waiting();
  send->Beat(t0 + 50ms);
  EXPECT_FALSE(liveness.Stalled(t0 + 150ms, 100ms));
  stall = liveness.Stalled(t0 + 1h, 100ms);
  ASSERT_TRUE(stall);
  EXPECT_EQ(stall->name, "status-sender");

  // A loop that has ended is no longer counted.
  send.reset();
  EXPECT_FALSE(liveness.Stalled(t0 + 1h, 100ms));
}

TEST(Watchdog, PeriodComesFromTheEnvironmentOfThisProcess) {
  struct Case {
    const char* usec;
    const char* pid;
    std::optional<std::chrono::microseconds> want;  // when no error
    bool error = false;
  };
  const pid_t self = 4242;
  const std::vector<Case> cases = {
      {nullptr, nullptr, std::nullopt},
      {"", nullptr, std::nullopt},
      {"0", nullptr, std::nullopt},
      {"30000000", nullptr, 30s},
      {"30000000", "4242", 30s},
      {"30000000", "", 30s},
      {"30000000", "1", std::nullopt},  // set for another process (a parent shell)
      {"30s", nullptr, std::nullopt, true},
      {"-5", nullptr, std::nullopt, true},
      {"30000000", "me", std::nullopt, true},
      {"99999999999999", nullptr, std::nullopt, true},  // longer than a day
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.usec ? c.usec : "<unset>") + " / " + (c.pid ? c.pid : "<unset>"));
    const auto period = WatchdogPeriod(c.usec, c.pid, self);
    ASSERT_EQ(period.has_value(), !c.error) << (period ? "" : period.error().Text());
    if (period) {
      EXPECT_EQ(*period, c.want);
    }
  }
}

// A worker loop that checks in every few milliseconds unless it is held.
class FakeLoop {
 public:
  explicit FakeLoop(Liveness& liveness)
      : beat_(liveness.Register("fake-loop")), thread_([this](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            if (!held_) beat_->Beat();
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  void Hold(bool held) { held_ = held; }

 private:
  std::shared_ptr<Heartbeat> beat_;
  std::atomic<bool> held_{false};
  std::jthread thread_;
};

TEST(Watchdog, PingsWhileEveryLoopChecksInAndWithholdsThemWhileOneIsHeld) {
  testsupport::TempDir dir;
  const std::string path = (dir.Path() / "notify").string();
  testsupport::NotifyListener systemd(path);
  ASSERT_TRUE(systemd.Bound());
  testsupport::ScopedEnv env;
  env.Set("NOTIFY_SOCKET", path);

  Liveness liveness;
  FakeLoop busy(liveness);
  // A loop that waits for work all along: alive, never in the way.
  const auto idle = liveness.Register("idle-loop");
  idle->Waiting();
  constexpr auto kPeriod = 100ms;  // keep-alive every 50 ms
  std::jthread watchdog([&](const std::stop_token& stop) {
    RunWatchdog(stop,
                {.period = kPeriod, .liveness = liveness, .ping = [] { return NotifyWatchdog(); }});
  });

  for (int i = 0; i < 3; ++i) EXPECT_EQ(systemd.Receive(2000), "WATCHDOG=1") << i;

  // Held: at most the pings of the period already begun, then none.
  busy.Hold(true);
  const auto held_at = Clock::now();
  int late = 0;
  bool quiet = false;  // no ping for four periods
  while (!quiet && Clock::now() - held_at < 3s) {
    if (systemd.Receive(static_cast<int>(kPeriod.count()) * 4)) {
      ++late;
    } else {
      quiet = true;
    }
  }
  EXPECT_TRUE(quiet) << "the pings went on while a loop was held";
  EXPECT_LE(late, 4);

  // Released: the pings come back.
  busy.Hold(false);
  EXPECT_EQ(systemd.Receive(2000), "WATCHDOG=1");
  watchdog.request_stop();
}

}  // namespace
}  // namespace korvane::app
