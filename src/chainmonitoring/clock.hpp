#pragma once

// The clock of chain monitoring, injectable so that windows and timestamps can be tested without
// waiting.
// Thread-safety: SystemClock() may be called from any thread; a custom Clock must be callable from
// every thread that uses the metric, store or spooler it is given to.

#include <chrono>
#include <functional>

namespace korvane::chainmonitoring {

// One reading: the monotonic part orders and ages samples, the wall part is what gets printed.
struct Timestamp {
  std::chrono::steady_clock::time_point monotonic;
  std::chrono::system_clock::time_point wall;
};

using Clock = std::function<Timestamp()>;

// Reads the real steady and system clocks.
Clock SystemClock();

}  // namespace korvane::chainmonitoring
