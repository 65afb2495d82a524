#include "dhs/v1/detail/timer.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace korvane::dhs::v1::detail {

std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::steady_clock::time_point now,
                                                    std::chrono::steady_clock::duration period) {
  constexpr auto kCentury =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::years(100));
  return now + std::clamp(period, std::chrono::steady_clock::duration::zero(), kCentury);
}

bool WaitUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Nothing but stop notifies this variable, so the wait ends at the deadline or on stop.
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace korvane::dhs::v1::detail
