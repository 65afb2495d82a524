/*
 * Counts occurrences of a message in time windows and reports those held back. Admit decides on
 * each occurrence and hands over the count of a window that has ended, while Flush and FlushClosed
 * share FlushIf to report without a new occurrence. The window state changes only under mu_.
 */
#include "logging/throttle.hpp"

#include <fmt/format.h>

#include "common/duration.hpp"

namespace korvane::logging {

Throttle::Throttle(ThrottleOptions options) : options_(std::move(options)) {}

Throttle::Throttle(std::string_view message, Level level)
    : Throttle([&] {
        ThrottleOptions options;
        options.message = message;
        options.level = level;
        return options;
      }()) {}

std::chrono::steady_clock::time_point Throttle::Now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

Throttle::Admission Throttle::Admit() noexcept {
  // Read before the lock, so a thread that had to wait may hold a time before window_start_. The
  // negative difference counts as inside a positive interval.
  const auto now = Now();
  Admission admission;
  std::lock_guard lock(mu_);
  if (!open_ || now - window_start_ >= options_.interval) {
    // With burst 5, eight occurrences in a window leave suppressed_ at 3; the first one after the
    // interval returns suppressed 3 and write true.
    if (open_) {
      admission.suppressed = suppressed_;
      admission.window = now - window_start_;
    }
    open_ = true;
    window_start_ = now;
    seen_ = 0;
    suppressed_ = 0;
  }
  ++seen_;
  admission.write = seen_ <= options_.burst;
  if (!admission.write) ++suppressed_;
  return admission;
}

void Throttle::Flush(std::source_location location) { FlushIf(false, location); }

void Throttle::FlushClosed(std::source_location location) { FlushIf(true, location); }

void Throttle::FlushIf(bool only_closed, const std::source_location& location) {
  const auto now = Now();
  Admission admission;
  {
    std::lock_guard lock(mu_);
    // With nothing held back the window stays open, so a flush does not grant a fresh burst.
    if (!open_ || suppressed_ == 0) return;
    if (only_closed && now - window_start_ < options_.interval) return;
    admission.suppressed = suppressed_;
    admission.window = now - window_start_;
    // The next occurrence opens a new window: what was summarised here is not counted twice.
    open_ = false;
    seen_ = 0;
    suppressed_ = 0;
  }
  // Logged after mu_ is released, so other threads can go on counting meanwhile.
  if (Enabled(options_.level)) Summarise(admission, location);
}

std::uint64_t Throttle::Suppressed() const noexcept {
  std::lock_guard lock(mu_);
  return suppressed_;
}

void Throttle::Summarise(const Admission& admission,
                         const std::source_location& location) const noexcept {
  try {
    Write(options_.level,
          fmt::format("suppressed {} repeats of \"{}\" in the last {}", admission.suppressed,
                      options_.message,
                      FormatDuration(
                          std::chrono::duration_cast<std::chrono::nanoseconds>(admission.window))),
          {{"suppressed", std::to_string(admission.suppressed)}}, location);
  } catch (...) {
    // out of memory while formatting: the summary is lost, the count was reported as far as
    // it could be
  }
}

}  // namespace korvane::logging
