#pragma once

// Check-ins of the worker loops, from which a watchdog tells a service that makes progress from
// one that hangs.
//
//   auto beat = ProcessLiveness().Register("status-sender");   // for as long as the loop runs
//   for (;;) {
//     beat->Waiting();                  // a wait for work that may last: alive while it lasts
//     if (!queue.PopSwap(item, stop)) break;
//     beat->Beat();                     // progress; the work that follows must end in time
//     Send(item);
//   }
//
// A loop counts as stalled when its last check-in is older than the period and it is not in a
// wait marked Waiting. A loop whose waits have a deadline (a receive time-out) simply beats at
// each turn. A check-in is one clock read and one relaxed atomic store: cheap enough for every
// datagram. A loop is counted from Register until its Heartbeat is destroyed.
// Thread-safety: Beat and Waiting from the loop's own thread; Register and Stalled from any.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

class Heartbeat {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Heartbeat(std::string name) : name_(std::move(name)) { Beat(); }

  // Progress at `now`.
  void Beat(Clock::time_point now = Clock::now()) noexcept {
    last_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  }
  // Entering a wait for work without a deadline: alive until the next Beat.
  void Waiting() noexcept { last_.store(kWaiting, std::memory_order_relaxed); }

  // How long ago the last check-in was at `now`; nothing while Waiting.
  std::optional<Clock::duration> Age(Clock::time_point now) const noexcept;

  const std::string& Name() const noexcept { return name_; }

 private:
  static constexpr Clock::rep kWaiting = INT64_MAX;

  std::string name_;
  std::atomic<Clock::rep> last_{0};
};

class Liveness {
 public:
  // A loop to be counted while the returned Heartbeat lives.
  std::shared_ptr<Heartbeat> Register(std::string name);

  struct Stall {
    std::string name;
    Heartbeat::Clock::duration age;
  };
  // The first loop whose last check-in is older than `period` at `now`; nothing when every loop
  // is in time.
  std::optional<Stall> Stalled(Heartbeat::Clock::time_point now, Heartbeat::Clock::duration period);

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<Heartbeat>> loops_;
};

// The loops of this process.
Liveness& ProcessLiveness();

}  // namespace korvane
