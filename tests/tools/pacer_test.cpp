// The load generator's pacing, on a clock the test moves: exact counts on absolute deadlines,
// bounded lateness and wake-ups, order across streams, and no catch-up burst after a hold-up.
#include "tools/dhs_sim/pacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace korvane::tools {
namespace {

using namespace std::chrono_literals;
using TimePoint = Pacer::Clock::time_point;

// A clock that moves only when the pacer sleeps: to the deadline plus `latency`, plus a one-off
// `hold_up` at the sleep numbered `hold_up_at`.
struct FakeTime {
  TimePoint now = TimePoint(1000s);
  std::chrono::nanoseconds latency{0};
  std::size_t sleeps = 0;
  std::size_t hold_up_at = 0;
  std::chrono::nanoseconds hold_up{0};

  Pacer::Time Hooks() {
    return {[this] { return now; },
            [this](TimePoint deadline, std::stop_token stop) {
              if (stop.stop_requested()) return false;
              now = std::max(now, deadline) + latency;
              if (++sleeps == hold_up_at) now += hold_up;
              return true;
            }};
  }
};

struct Firing {
  int stream;
  TimePoint at;
};

TEST(Pacer, ADurationAtRateRMakesExactlyRTimesDurationFiringsEachAtMostATickLate) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds period;
    std::chrono::nanoseconds duration;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"1/s", 1s, 5s, 5},           {"3/s", 333'333'333ns, 1s, 3},
      {"1000/s", 1ms, 1s, 1000},    {"6000/s", 166'667ns, 1s, 6000},
      {"20000/s", 50us, 1s, 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTime time;
    time.latency = 60us;  // what a real wake-up costs
    const TimePoint start = time.now;
    Pacer pacer(1ms, time.Hooks());
    std::vector<TimePoint> fired;
    pacer.Add(c.period, [&] { fired.push_back(time.now); });
    std::uint64_t flushes = 0;
    pacer.Run(std::stop_source().get_token(), [] { return false; }, [&] { ++flushes; }, c.duration);

    ASSERT_EQ(fired.size(), c.want);
    std::chrono::nanoseconds worst{0};
    for (std::size_t k = 0; k < fired.size(); ++k) {
      const auto due = start + c.period * static_cast<std::int64_t>(k);
      ASSERT_GE(fired[k], due) << k;
      worst = std::max(worst, fired[k] - due);
    }
    EXPECT_LE(worst, 1ms + time.latency);
    if (c.period > 1ms) {
      EXPECT_LE(worst, time.latency);  // slow streams fire on their deadline
    }
    // One wake-up per tick at most, one flush per round that fired.
    EXPECT_LE(pacer.Rounds(), static_cast<std::uint64_t>(c.duration / 1ms) + 1);
    EXPECT_EQ(flushes, pacer.Rounds());
    // The run lasts its duration, not just until the last firing.
    EXPECT_GE(time.now, start + c.duration);
    EXPECT_EQ(pacer.Skipped(), 0u);
  }
}

TEST(Pacer, StreamsFireInTheOrderTheirDeadlinesFell) {
  FakeTime time;
  const TimePoint start = time.now;
  Pacer pacer(50ms, time.Hooks());  // coarse rounds, so each round holds several firings
  std::vector<Firing> fired;
  int pd0c = 0;
  int md0c = 0;
  pacer.Add(10ms, [&] { fired.push_back({0, start + 10ms * pd0c++}); });
  pacer.Add(25ms, [&] { fired.push_back({1, start + 25ms * md0c++}); });
  pacer.Run(std::stop_source().get_token(), [] { return false; }, [] {}, 100ms);

  EXPECT_EQ(pd0c, 10);
  EXPECT_EQ(md0c, 4);
  EXPECT_TRUE(std::is_sorted(fired.begin(), fired.end(),
                             [](const Firing& a, const Firing& b) { return a.at < b.at; }));
}

TEST(Pacer, TheCountBoundStopsAtOnceAndFlushesWhatWasFired) {
  FakeTime time;
  Pacer pacer(1ms, time.Hooks());
  int fired = 0;
  int flushed = 0;
  pacer.Add(10us, [&] { ++fired; });
  pacer.Run(std::stop_source().get_token(), [&] { return fired >= 777; }, [&] { flushed = fired; });
  EXPECT_EQ(fired, 777);
  EXPECT_EQ(flushed, 777);
}

TEST(Pacer, AHoldUpIsSkippedNotMadeUpInABurst) {
  FakeTime time;
  time.hold_up_at = 3;
  time.hold_up = 5s;
  Pacer pacer(1ms, time.Hooks());
  std::uint64_t fired = 0;
  std::uint64_t most_in_a_round = 0;
  std::uint64_t in_round = 0;
  pacer.Add(1ms, [&] { ++fired, ++in_round; });
  pacer.Run(
      std::stop_source().get_token(), [] { return false; },
      [&] {
        most_in_a_round = std::max(most_in_a_round, in_round);
        in_round = 0;
      },
      10s);
  EXPECT_GT(pacer.Skipped(), 4000u);
  EXPECT_LE(most_in_a_round, 3u);
  EXPECT_EQ(fired + pacer.Skipped(), 10'000u);
}

TEST(Pacer, StopEndsARunThatWouldWaitForever) {
  Pacer pacer(1ms);  // real time: nothing to fire, no duration
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  pacer.Run(stop.get_token(), [] { return false; }, [] {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(pacer.Rounds(), 0u);
}

}  // namespace
}  // namespace korvane::tools
