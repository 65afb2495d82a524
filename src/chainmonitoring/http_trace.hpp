#pragma once

// Times one outgoing HTTP request and records the duration, in whole milliseconds, as a sample of
// the histogram "<title>[_<matched pattern>]_<2xx|4xx|5xx>" (e.g. ToKAVU_Korvane_2xx).
//
//   auto trace = chainmonitoring::WithClientTrace(GetName(kPrefixToKavu, "Korvane"));
//   // the HTTP client calls DNSStart() to GotConn() while it works on the request
//   if (auto ended = (*trace)->End(response.status, request_path); !ended)
//     logging::WithError(ended.error()).Debug("no request duration");
//   (*trace)->Restart();   // ready for the next request of the same sender
//
// A sender that keeps one trace and restarts it for every request pays for neither a new trace
// nor a histogram lookup by name per request: without a matcher, each status class's histogram
// is looked up once (see RateHandle/HistogramHandle).
//
// The duration runs from the earliest recorded of lookup start, lookup end (or first connection
// attempt) and connection obtained, until End(). A request that got no response is not ended, so
// it records nothing.
// Thread-safety: the hooks may be called from any one thread while the request is in flight;
// End() and the getters run after the response has arrived; Restart() only between requests. A
// PathPatternMatcher may be shared for reading once its patterns are added.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chainmonitoring/handles.hpp"
#include "common/error.hpp"

namespace korvane::chainmonitoring {

// URL path patterns such as "/status/:device" or "/files/*"; the pattern added last is tried
// first.
class PathPatternMatcher {
 public:
  // Appends a pattern. Fails with "invalid path pattern '<p>': ..." for an empty pattern, one that
  // does not begin with "/", or one with "*" anywhere but as its whole last segment.
  Status AddPattern(std::string pattern);

  // The first pattern, from the last added to the first, that matches `path`, as written; else
  // the error `path "<path>" cannot be matched to a pattern`. A ":name" segment matches any one
  // segment (also an empty one); a last segment "*" matches whatever follows a "/" after the
  // segments before it; any other segment must be equal; without "*" the segment counts agree.
  Result<std::string> GetMatch(std::string_view path) const;

  const std::vector<std::string>& Patterns() const noexcept { return patterns_; }

 private:
  std::vector<std::string> patterns_;
};

// Collapses every run of "_" to one, then drops one leading "_" and, when more than one
// character is left, one trailing "_": "__a__b__" -> "a_b", "_" -> "".
std::string RemoveExtraSeparators(std::string_view text);

class HTTPClientTrace {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Monotonic readings; injectable so that durations can be tested exactly.
  using TimeSource = std::function<TimePoint()>;

  HTTPClientTrace(std::string title, std::shared_ptr<const PathPatternMatcher> pm, TimeSource now);
  HTTPClientTrace(const HTTPClientTrace&) = delete;
  HTTPClientTrace& operator=(const HTTPClientTrace&) = delete;
  ~HTTPClientTrace();

  // Forgets every time point and the outcome, for the next request.
  void Restart() noexcept;

  // Hooks of the HTTP client; each stores the current time.
  void DNSStart() noexcept;      // t0
  void DNSDone() noexcept;       // t1
  void ConnectStart() noexcept;  // t1, only when no lookup or earlier attempt set it
  void ConnectDone() noexcept;   // t2, with or without error; the last attempt wins
  void GotConn() noexcept;       // t3, new or reused connection

  // Records the sample for a response with `status_code` to a request for `request_path`. Errors:
  // "not interested in response code <code>" (1xx, 3xx, 600 and above), the matcher's error when
  // no pattern matches, the duration's error; nothing is recorded then. Sets IsSuccess() (code
  // below 300) in any case.
  Status End(int status_code, std::string_view request_path);

  // t7 minus the first set of t0, t1, t3; "cannot calculate duration from zero end time" before
  // End(), "cannot calculate duration from zero start time" when no hook has run.
  Result<std::chrono::nanoseconds> GetDuration() const;

  bool IsSuccess() const noexcept { return success_.load(std::memory_order_acquire); }
  const std::string& Title() const noexcept { return title_; }

 private:
  // Nanoseconds since the steady clock's epoch; kUnset marks a time point not recorded yet.
  static constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();
  using Slot = std::atomic<std::int64_t>;

  void Stamp(Slot& slot) noexcept;
  static bool IsSet(const Slot& slot) noexcept {
    return slot.load(std::memory_order_acquire) != kUnset;
  }

  const std::string title_;
  const std::shared_ptr<const PathPatternMatcher> pm_;
  const TimeSource now_;
  // Without a matcher, the histograms of 2xx, 4xx and 5xx, made at their first sample.
  std::array<std::unique_ptr<HistogramHandle>, 3> classes_;
  Slot t0_{kUnset};
  Slot t1_{kUnset};
  Slot t2_{kUnset};
  Slot t3_{kUnset};
  Slot t7_{kUnset};
  std::atomic<bool> success_{false};
};

// Reads std::chrono::steady_clock.
HTTPClientTrace::TimeSource SteadyTimeSource();

// A new trace titled `title`, optionally naming the path pattern the request matched. Fails with
// "invalid title name '<title>', contains spaces or special characters" for an empty or invalid
// title.
Result<std::unique_ptr<HTTPClientTrace>> WithPatternMatchingClientTrace(
    std::string_view title, std::shared_ptr<const PathPatternMatcher> pm,
    HTTPClientTrace::TimeSource now = SteadyTimeSource());

// WithPatternMatchingClientTrace without a matcher.
Result<std::unique_ptr<HTTPClientTrace>> WithClientTrace(
    std::string_view title, HTTPClientTrace::TimeSource now = SteadyTimeSource());

}  // namespace korvane::chainmonitoring
