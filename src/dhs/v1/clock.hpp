#pragma once

// The wall clock of document timestamps and request times, injectable so tests fix the time.
// Thread-safety: systemWallClock() may be called from any thread.

#include <chrono>
#include <functional>

namespace korvane::dhs::v1 {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

inline WallClock SystemWallClock() {
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace korvane::dhs::v1
