/*
 * Fires periodic callbacks on the calling thread, sleeping until the earliest deadline among them.
 * Add must come before Run, which sets all deadlines to its start time and asks `done` after each
 * firing.
 */
#include "tools/dhs_sim/schedule.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace korvane::tools {

void Schedule::Add(std::chrono::nanoseconds period, std::function<void()> fire) {
  if (period <= std::chrono::nanoseconds::zero()) return;
  streams_.push_back({period, Clock::time_point{}, std::move(fire)});
}

void Schedule::Run(std::stop_token stop, const std::function<bool()>& done) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  const auto start = Clock::now();
  for (auto& s : streams_) s.next = start;

  while (!stop.stop_requested() && !done()) {
    if (streams_.empty()) {
      cv.wait(lock, stop, [] { return false; });
      return;
    }
    const auto earliest =
        std::min_element(streams_.begin(), streams_.end(), [](const Stream& a, const Stream& b) {
          return a.next < b.next;
        })->next;
    if (cv.wait_until(lock, stop, earliest, [] { return false; }) || stop.stop_requested()) {
      return;
    }
    for (auto& s : streams_) {
      const auto now = Clock::now();
      if (s.next > now) continue;
      s.fire();
      s.next += s.period;
      // Still late after one step, so the missed firings are dropped: with a 1 s period, due at 0
      // s but fired at 2.5 s, the next is at 3.5 s.
      if (s.next <= now) s.next = now + s.period;
      if (stop.stop_requested() || done()) return;
    }
  }
}

}  // namespace korvane::tools
