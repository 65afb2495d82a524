/*
 * Turns the time points of one HTTP request into a histogram sample. The hooks and End() stamp
 * atomic slots, GetDuration() subtracts the first start slot that is set from the end slot, and
 * End() picks the histogram by status class and, with a matcher, also by the pattern the path
 * matched. Restart() has to come between two requests on one trace, or a request that runs no
 * lookup would be timed from the previous request's t0.
 */
#include "chainmonitoring/http_trace.hpp"

#include <fmt/format.h>

#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/names.hpp"
#include "chainmonitoring/units.hpp"

namespace korvane::chainmonitoring {

namespace {

// Keeps empty segments and returns at least one: "/a/" gives "", "a", "", and empty text gives one
// empty segment, so back() is valid on the result. The views point into the caller's text.
std::vector<std::string_view> SplitSegments(std::string_view text) {
  std::vector<std::string_view> segments;
  for (;;) {
    const auto slash = text.find('/');
    segments.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    text.remove_prefix(slash + 1);
  }
}

bool Matches(std::string_view pattern, std::string_view path) {
  const std::vector<std::string_view> want = SplitSegments(pattern);
  const std::vector<std::string_view> have = SplitSegments(path);
  const bool wildcard = want.back() == "*";
  const std::size_t fixed = wildcard ? want.size() - 1 : want.size();
  // With "*" the path must go on with a "/" after the fixed segments: one segment more at least.
  if (wildcard ? have.size() <= fixed : have.size() != fixed) return false;
  for (std::size_t i = 0; i < fixed; ++i) {
    if (!want[i].starts_with(':') && want[i] != have[i]) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 3> kClassSuffixes = {"2xx", "4xx", "5xx"};

// The status class of a response as an index into kClassSuffixes; only 2xx, 4xx and 5xx are
// recorded.
Result<std::size_t> GetTitleSuffix(int status_code) {
  if (status_code >= 200 && status_code <= 299) return 0;
  if (status_code >= 400 && status_code <= 499) return 1;
  if (status_code >= 500 && status_code <= 599) return 2;
  return Fail(Errorf("not interested in response code {}", status_code));
}

}  // namespace

Status PathPatternMatcher::AddPattern(std::string pattern) {
  auto invalid = [&](std::string_view why) {
    return Fail(Errorf("invalid path pattern '{}': {}", pattern, why));
  };
  if (pattern.empty()) return invalid("empty");
  if (!pattern.starts_with('/')) return invalid("must begin with \"/\"");
  const std::vector<std::string_view> segments = SplitSegments(pattern);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (segments[i].find('*') != std::string_view::npos && !(last && segments[i] == "*")) {
      return invalid("\"*\" may only be the whole last segment");
    }
  }
  // The views in segments point into pattern, so it is moved only after their last use.
  patterns_.push_back(std::move(pattern));
  return {};
}

Result<std::string> PathPatternMatcher::GetMatch(std::string_view path) const {
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    // Returning the pattern rather than the path lets "/status/1" and "/status/2" share one
    // histogram under "/status/:device".
    if (Matches(*it, path)) return *it;
  }
  return Fail(Errorf("path \"{}\" cannot be matched to a pattern", path));
}

std::string RemoveExtraSeparators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '_' && !out.empty() && out.back() == '_') continue;
    out += c;
  }
  if (out.starts_with('_')) out.erase(0, 1);
  if (out.size() > 1 && out.ends_with('_')) out.pop_back();
  return out;
}

HTTPClientTrace::HTTPClientTrace(std::string title, std::shared_ptr<const PathPatternMatcher> pm,
                                 TimeSource now)
    : title_(std::move(title)), pm_(std::move(pm)), now_(std::move(now)) {}

HTTPClientTrace::~HTTPClientTrace() = default;

void HTTPClientTrace::Restart() noexcept {
  // The handles in classes_ stay, since they depend on the title and status class and not on the
  // request.
  for (Slot* slot : {&t0_, &t1_, &t2_, &t3_, &t7_}) slot->store(kUnset, std::memory_order_release);
  success_.store(false, std::memory_order_release);
}

void HTTPClientTrace::Stamp(Slot& slot) noexcept {
  slot.store(now_().time_since_epoch().count(), std::memory_order_release);
}

void HTTPClientTrace::DNSStart() noexcept { Stamp(t0_); }
void HTTPClientTrace::DNSDone() noexcept { Stamp(t1_); }
void HTTPClientTrace::ConnectStart() noexcept {
  // Without a lookup, t1 becomes the start of the duration, so later attempts must not move it;
  // after DNSDone() it keeps the lookup's end.
  if (!IsSet(t1_)) Stamp(t1_);
}
void HTTPClientTrace::ConnectDone() noexcept { Stamp(t2_); }
void HTTPClientTrace::GotConn() noexcept { Stamp(t3_); }

Result<std::chrono::nanoseconds> HTTPClientTrace::GetDuration() const {
  using Ticks = TimePoint::duration;
  const std::int64_t end = t7_.load(std::memory_order_acquire);
  if (end == kUnset) return Fail(Error("cannot calculate duration from zero end time"));
  std::int64_t start = t0_.load(std::memory_order_acquire);
  if (start == kUnset) start = t1_.load(std::memory_order_acquire);
  if (start == kUnset) start = t3_.load(std::memory_order_acquire);
  // No hook ran: a duration from the clock's epoch would be a meaningless sample.
  if (start == kUnset) return Fail(Error("cannot calculate duration from zero start time"));
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Ticks(end) - Ticks(start));
}

Status HTTPClientTrace::End(int status_code, std::string_view request_path) {
  // The end is taken before any matching or histogram lookup, so their cost stays out of the
  // sample.
  Stamp(t7_);
  success_.store(status_code < 300, std::memory_order_release);
  const Result<std::chrono::nanoseconds> duration = GetDuration();
  if (!duration) return Fail(duration.error());

  const auto millis =
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(*duration).count());
  if (!pm_) {
    const Result<std::size_t> suffix = GetTitleSuffix(status_code);
    if (!suffix) return Fail(suffix.error());
    // The handle survives Restart(), so the title is formatted once per class; the handle itself
    // follows later store resets.
    std::unique_ptr<HistogramHandle>& histogram = classes_[*suffix];
    if (!histogram) {
      histogram = std::make_unique<HistogramHandle>(
          fmt::format("{}_{}", title_, kClassSuffixes[*suffix]), kUnitMilliseconds);
    }
    histogram->Append(millis);
    return {};
  }

  std::string title = title_;
  Result<std::string> pattern = pm_->GetMatch(request_path);
  if (!pattern) return Fail(pattern.error());
  // If the replacement turns "/status/:device" into "_status__device", the part is "status_device"
  // and a 200 goes to "<title>_status_device_2xx".
  const std::string part = RemoveExtraSeparators(ReplaceInvalidCharacters(*pattern, "_"));
  if (!part.empty()) {
    title += '_';
    title += part;
  }
  const Result<std::size_t> suffix = GetTitleSuffix(status_code);
  if (!suffix) return Fail(suffix.error());
  title += '_';
  title += kClassSuffixes[*suffix];
  // The title varies with the matched pattern here, so the histogram is looked up by name for each
  // sample instead of through a cached handle.
  if (auto histogram = Histogram(title)) {
    histogram->WithUnit(kUnitMilliseconds).Append(millis);
  }
  return {};
}

HTTPClientTrace::TimeSource SteadyTimeSource() {
  return [] { return std::chrono::steady_clock::now(); };
}

Result<std::unique_ptr<HTTPClientTrace>> WithPatternMatchingClientTrace(
    std::string_view title, std::shared_ptr<const PathPatternMatcher> pm,
    HTTPClientTrace::TimeSource now) {
  if (title.empty() || !IsValidName(title)) {
    return Fail(Errorf("invalid title name '{}', contains spaces or special characters", title));
  }
  // An empty std::function throws when called, and from the noexcept Stamp() that would end the
  // process.
  if (!now) now = SteadyTimeSource();
  return std::make_unique<HTTPClientTrace>(std::string(title), std::move(pm), std::move(now));
}

Result<std::unique_ptr<HTTPClientTrace>> WithClientTrace(std::string_view title,
                                                         HTTPClientTrace::TimeSource now) {
  return WithPatternMatchingClientTrace(title, nullptr, std::move(now));
}

}  // namespace korvane::chainmonitoring
