#pragma once

// Where formatted log lines go: standard output, a rotating file, or a test's memory.
// Thread-safety: implementations must accept concurrent write() calls and keep each line whole.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "common/clock.hpp"

namespace korvane::logging {

// The wall clock used for timestamps and rotation names; injectable for tests.
using Clock = WallClock;

// A monotonic clock, for intervals and ages; injectable so tests step through time without
// waiting.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

class Sink {
 public:
  virtual ~Sink() = default;
  // One formatted entry, newline included. Failures are swallowed: a sink that cannot write
  // loses the entry and nothing else.
  virtual void Write(std::string_view line) noexcept = 0;
};

// Writes each entry with one write(2) call on `fd` (repeated only after a partial write). An entry
// cut by a failing write is taken back from a regular file; on a pipe or terminal the next entry
// starts on a line of its own.
std::shared_ptr<Sink> NewFdSink(int fd);

}  // namespace korvane::logging
