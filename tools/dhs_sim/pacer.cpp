#include "tools/dhs_sim/pacer.hpp"

#include <algorithm>

#include "common/clock.hpp"

namespace korvane::tools {

Pacer::Time Pacer::SystemTime() {
  return {[] { return Clock::now(); },
          [](Clock::time_point deadline, std::stop_token stop) {
            return SleepUntil(deadline, std::move(stop));
          }};
}

Pacer::Pacer(std::chrono::nanoseconds tick, Time time)
    : tick_(std::max(tick, std::chrono::nanoseconds::zero())), time_(std::move(time)) {}

void Pacer::Add(std::chrono::nanoseconds period, std::function<void()> fire) {
  if (period <= std::chrono::nanoseconds::zero()) return;
  streams_.push_back({period, Clock::time_point{}, std::move(fire)});
}

void Pacer::Run(std::stop_token stop, const std::function<bool()>& done,
                const std::function<void()>& flush, std::chrono::nanoseconds duration) {
  const auto start = time_.now();
  const auto end =
      duration > std::chrono::nanoseconds::zero() ? start + duration : Clock::time_point::max();
  for (auto& s : streams_) s.next = start;

  // A stream's last firing is the one due more than half a period before the end, so that a
  // period rounded to whole nanoseconds (1/3 s) still gives round(duration / period) firings.
  const auto before_end = [&](const Stream& s) {
    return end == Clock::time_point::max() || s.next < end - s.period / 2;
  };
  // The stream whose next firing is the earliest one before `limit`; null when there is none.
  const auto earliest = [&](Clock::time_point limit) -> Stream* {
    Stream* first = nullptr;
    for (auto& s : streams_) {
      if (s.next < limit && before_end(s) && (first == nullptr || s.next < first->next)) {
        first = &s;
      }
    }
    return first;
  };

  while (!stop.stop_requested() && !done()) {
    const auto now = time_.now();
    for (auto& s : streams_) {
      if (now - s.next > kMaxLag) {
        const auto missed = static_cast<std::uint64_t>((now - s.next) / s.period);
        skipped_ += missed;
        s.next += s.period * static_cast<std::int64_t>(missed);
      }
    }
    // Everything due by now, in the order it fell due across the streams.
    bool fired = false;
    for (Stream* s = earliest(now + std::chrono::nanoseconds(1)); s != nullptr;
         s = earliest(now + std::chrono::nanoseconds(1))) {
      if (done()) break;
      s->fire();
      s->next += s->period;
      fired = true;
    }
    if (fired) {
      ++rounds_;
      flush();
    }
    if (done()) return;
    const Stream* next = earliest(Clock::time_point::max());
    if (next == nullptr) {
      // Nothing falls due before the end (or ever, without streams): the run lasts until then.
      while (time_.now() < end &&
             time_.sleep_until(std::min(end, time_.now() + std::chrono::hours(1)), stop)) {
      }
      return;
    }
    if (!time_.sleep_until(std::max(next->next, now + tick_), stop)) return;
  }
}

}  // namespace korvane::tools
