/*
 * Keeps weak references to the heartbeats of running loops and looks for one whose last check-in
 * is too old. The caller of Register owns the heartbeat, so dropping it ends the watch without a
 * call to deregister.
 */
#include "common/liveness.hpp"

#include <algorithm>

namespace korvane {

std::optional<Heartbeat::Clock::duration> Heartbeat::Age(Clock::time_point now) const noexcept {
  const Clock::rep last = last_.load(std::memory_order_relaxed);
  if (last == kWaiting) return std::nullopt;
  return now - Clock::time_point(Clock::duration(last));
}

std::shared_ptr<Heartbeat> Liveness::Register(std::string name) {
  auto beat = std::make_shared<Heartbeat>(std::move(name));
  std::lock_guard lock(mu_);
  // Entries of ended loops are removed only here, so Stalled must skip them.
  std::erase_if(loops_, [](const std::weak_ptr<Heartbeat>& w) { return w.expired(); });
  loops_.push_back(beat);
  return beat;
}

std::optional<Liveness::Stall> Liveness::Stalled(Heartbeat::Clock::time_point now,
                                                 Heartbeat::Clock::duration period) {
  std::lock_guard lock(mu_);
  for (const auto& weak : loops_) {
    const auto beat = weak.lock();
    if (!beat) continue;
    // A waiting loop has no age and so does not count as stalled.
    if (const auto age = beat->Age(now); age && *age > period) {
      return Stall{.name = beat->Name(), .age = *age};
    }
  }
  return std::nullopt;
}

Liveness& ProcessLiveness() {
  static Liveness liveness;
  return liveness;
}

}  // namespace korvane
