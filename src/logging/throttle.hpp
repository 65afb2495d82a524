#pragma once

// A limit on how often one log message is written, for messages a flood of bad input can repeat
// thousands of times a second (an invalid datagram, a refused send).
//
//   // one throttle per message, next to the loop that logs it
//   logging::Throttle invalid_size_log({.message = "invalid size", .level = Level::kWarning});
//   while (queue.PopSwap(datagram, stop)) {
//     if (datagram.size() == kSize) continue;
//     invalid_size_log.Log([&] { With("size", datagram.size()).Warning("invalid size"); });
//   }
//   invalid_size_log.Flush();  // when the loop ends: report what is still held back
//
// Occurrences are counted in windows of `interval`, the first window opening at the first
// occurrence. In each window the first `burst` occurrences are written; later ones are only
// counted. The first occurrence after a window has closed writes one summary line at the
// message's level, "suppressed <n> repeats of \"<message>\" in the last <time>" with the count in
// the field "suppressed", and then opens a new window (and is itself written as its first).
// A steady flood thus writes `burst` lines and one summary line per interval. Nothing runs in
// the background: a count still held when the flood stops is written by the next occurrence, by
// FlushClosed() (which a loop calls when it is idle) or by Flush().
//
// Occurrences at a level the logger does not write are neither counted nor formatted. A held
// back occurrence costs one clock reading and one uncontended lock: no formatting, no
// allocation.
// Thread-safety: Log, Admit and Flush may be called from any thread at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include "logging/log.hpp"
#include "logging/sink.hpp"

namespace korvane::logging {

struct ThrottleOptions {
  // Names the message in the summary line. Not copied: a literal or text that outlives the
  // throttle.
  std::string_view message;
  // The level of the throttled line and of its summary.
  Level level = Level::kWarning;
  // Occurrences written per window.
  std::uint32_t burst = 5;
  std::chrono::steady_clock::duration interval = std::chrono::minutes(1);
  MonotonicClock clock;  // empty: std::chrono::steady_clock
};

class Throttle {
 public:
  explicit Throttle(ThrottleOptions options);
  // The default burst and interval on the steady clock.
  Throttle(std::string_view message, Level level);
  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

  // The decision for one occurrence.
  struct Admission {
    bool write = false;            // write this occurrence
    std::uint64_t suppressed = 0;  // held back in the window that just closed; summarise if > 0
    std::chrono::steady_clock::duration window{};  // how long that window lasted
  };

  // Counts one occurrence and decides; for callers that write the lines themselves.
  Admission Admit() noexcept;

  // Counts one occurrence: writes the summary of the closed window if it held anything back,
  // then calls `write_line` (which logs the message) if this occurrence is to be written.
  // The summary line carries the caller's function and source position.
  template <typename F>
    requires std::is_invocable_v<F&>
  void Log(F&& write_line, std::source_location location = std::source_location::current()) {
    if (!Enabled(options_.level)) return;
    const Admission admission = Admit();
    if (admission.suppressed > 0) Summarise(admission, location);
    if (admission.write) std::forward<F>(write_line)();
  }

  // Writes the summary of the occurrences held back in the current window, if any, and starts
  // counting afresh.
  void Flush(std::source_location location = std::source_location::current());

  // Flush, but only once the current window has lasted `interval`: for a loop to call while it is
  // idle, so that the count of a flood that has stopped is reported about one interval late at
  // most. Costs one clock reading and one uncontended lock when there is nothing to report.
  void FlushClosed(std::source_location location = std::source_location::current());

  // Occurrences held back in the current window so far.
  std::uint64_t Suppressed() const noexcept;

 private:
  std::chrono::steady_clock::time_point Now() const;
  void FlushIf(bool only_closed, const std::source_location& location);
  void Summarise(const Admission& admission, const std::source_location& location) const noexcept;

  const ThrottleOptions options_;
  mutable std::mutex mu_;
  bool open_ = false;  // a window is open
  std::chrono::steady_clock::time_point window_start_{};
  std::uint64_t seen_ = 0;  // occurrences in the current window
  std::uint64_t suppressed_ = 0;
};

}  // namespace korvane::logging
