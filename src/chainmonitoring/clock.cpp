/*
 * Provides a clock that reads the steady clock, then the system clock, on each call.
 */
#include "chainmonitoring/clock.hpp"

namespace korvane::chainmonitoring {

namespace {
Timestamp ReadSystemClocks() {
  return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
}
}  // namespace

Clock SystemClock() { return &ReadSystemClocks; }

}  // namespace korvane::chainmonitoring
