#include "chainmonitoring/clock.hpp"

namespace korvane::chainmonitoring {

namespace {
Timestamp readSystemClocks() {
  return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
}
}  // namespace

Clock SystemClock() { return &readSystemClocks; }

}  // namespace korvane::chainmonitoring
