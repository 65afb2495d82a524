#pragma once

// Time as the service reads it, injectable so tests fix the wall clock and shorten every wait.
//
//   WallClock clock = SystemWallClock();        // or [] { return fixed_time; } in a test
//   if (!SleepUntil(deadline, stop)) return;    // false: stop was requested first
// Thread-safety: SystemWallClock() may be called from any thread; each sleep waits on its own
// state.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

namespace korvane {

// The clock that stamps documents, requests and log lines.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

inline WallClock SystemWallClock() {
  return [] { return std::chrono::system_clock::now(); };
}

// Waits until `deadline` without polling; false when stop was requested first.
template <typename Clock, typename Duration>
bool SleepUntil(const std::chrono::time_point<Clock, Duration>& deadline, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Nothing but stop notifies this variable, so the wait ends at the deadline or on stop.
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

// Waits `period`; false when stop was requested first.
template <typename Rep, typename Period>
bool SleepFor(const std::chrono::duration<Rep, Period>& period, std::stop_token stop) {
  return SleepUntil(std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(period),
                    std::move(stop));
}

// `now + period`, with the period capped at a century so that a huge configured value cannot
// overflow the time point; a negative period counts as zero.
inline std::chrono::steady_clock::time_point DeadlineAfter(
    std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration period) {
  constexpr auto kCentury =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::years(100));
  return now + std::clamp(period, std::chrono::steady_clock::duration::zero(), kCentury);
}

}  // namespace korvane
