#pragma once

// Paces periodic streams of datagrams on absolute deadlines: the k-th firing of a stream falls
// due at start + k * period, so wake-up latency never drifts the rate, and a run of `duration`
// at rate R makes R * duration firings (rounded to the nearest whole one). Firings due within one
// tick of the loop's wake-up are made together in one round that ends with one `flush` (one system
// call for the lot), so the loop wakes at most once per tick whatever the rate, and no firing is
// later than about one tick.
//
//   Pacer pacer(1ms);
//   pacer.Add(50us, [&] { sender.Add(NextPD0C()); });      // 20,000 per second
//   pacer.Add(5s, [&] { sender.Add(NextMD0C()); });
//   pacer.Run(stop, [&] { return sender.Attempts() >= count; }, [&] { sender.Flush(); }, 10s);
//
// A stream held up for more than a second (a suspended process) does not catch up in a burst:
// what fell due meanwhile is skipped and counted.
// Thread-safety: a Pacer belongs to the thread that runs it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

namespace korvane::tools {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Where the pacer reads the time and how it waits; tests drive both by hand.
  struct Time {
    std::function<Clock::time_point()> now;
    // Waits until the deadline; false when stop was requested first.
    std::function<bool(Clock::time_point, std::stop_token)> sleep_until;
  };
  static Time SystemTime();

  // How far a stream may fall behind before what it missed is skipped.
  static constexpr std::chrono::seconds kMaxLag{1};

  explicit Pacer(std::chrono::nanoseconds tick, Time time = SystemTime());

  // A zero or negative period never fires. The first firing is due at the start of Run.
  void Add(std::chrono::nanoseconds period, std::function<void()> fire);

  // Fires the streams until `stop` is requested, `done()` is true (checked before every firing)
  // or, when `duration` is positive, start + duration has come (every firing due before it is
  // made); with no stream and no duration it waits for stop. `flush` ends every round that
  // fired.
  void Run(std::stop_token stop, const std::function<bool()>& done,
           const std::function<void()>& flush,
           std::chrono::nanoseconds duration = std::chrono::nanoseconds::zero());

  std::uint64_t Rounds() const { return rounds_; }    // wake-ups that fired something
  std::uint64_t Skipped() const { return skipped_; }  // firings dropped after a hold-up

 private:
  struct Stream {
    std::chrono::nanoseconds period;
    Clock::time_point next;
    std::function<void()> fire;
  };

  std::chrono::nanoseconds tick_;
  Time time_;
  std::vector<Stream> streams_;
  std::uint64_t rounds_ = 0;
  std::uint64_t skipped_ = 0;
};

}  // namespace korvane::tools
