/*
 * Supplies time that a test moves by hand, so window expiry can be tried without sleeping: Advance
 * adds to one atomic offset, and Now adds that offset to a fixed steady start and a fixed wall
 * start.
 */
#pragma once

#include <atomic>
#include <chrono>

#include "chainmonitoring/clock.hpp"

namespace korvane::chainmonitoring::testing {

// A clock that moves only when told to; both parts move together.
class FakeClock {
 public:
  FakeClock() = default;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void Advance(std::chrono::nanoseconds d) { offset_.fetch_add(d.count()); }

  Timestamp Now() const {
    const std::chrono::nanoseconds offset(offset_.load());
    return {std::chrono::steady_clock::time_point(std::chrono::hours(1000)) + offset,
            kWallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(offset)};
  }

  // The returned function keeps a pointer to this object, so the FakeClock must outlive whatever
  // holds the Clock.
  Clock AsClock() const {
    return [this] { return Now(); };
  }

  // 2025-05-09 11:11:01 UTC
  static constexpr std::chrono::system_clock::time_point kWallStart{
      std::chrono::seconds(1746789061)};

 private:
  std::atomic<std::int64_t> offset_{0};
};

}  // namespace korvane::chainmonitoring::testing
