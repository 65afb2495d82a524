#include "chainmonitoring/http_trace.hpp"

#include <fmt/format.h>

#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/names.hpp"
#include "chainmonitoring/units.hpp"

namespace korvane::chainmonitoring {

namespace {

std::vector<std::string_view> splitSegments(std::string_view text) {
  std::vector<std::string_view> segments;
  for (;;) {
    const auto slash = text.find('/');
    segments.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    text.remove_prefix(slash + 1);
  }
}

bool matches(std::string_view pattern, std::string_view path) {
  const std::vector<std::string_view> want = splitSegments(pattern);
  const std::vector<std::string_view> have = splitSegments(path);
  const bool wildcard = want.back() == "*";
  const std::size_t fixed = wildcard ? want.size() - 1 : want.size();
  // With "*" the path must go on with a "/" after the fixed segments: one segment more at least.
  if (wildcard ? have.size() <= fixed : have.size() != fixed) return false;
  for (std::size_t i = 0; i < fixed; ++i) {
    if (!want[i].starts_with(':') && want[i] != have[i]) return false;
  }
  return true;
}

// The status class of a response; only 2xx, 4xx and 5xx are recorded.
Result<std::string_view> getTitleSuffix(int statusCode) {
  if (statusCode >= 200 && statusCode <= 299) return std::string_view("2xx");
  if (statusCode >= 400 && statusCode <= 499) return std::string_view("4xx");
  if (statusCode >= 500 && statusCode <= 599) return std::string_view("5xx");
  return fail(errorf("not interested in response code {}", statusCode));
}

}  // namespace

Status PathPatternMatcher::AddPattern(std::string pattern) {
  auto invalid = [&](std::string_view why) {
    return fail(errorf("invalid path pattern '{}': {}", pattern, why));
  };
  if (pattern.empty()) return invalid("empty");
  if (!pattern.starts_with('/')) return invalid("must begin with \"/\"");
  const std::vector<std::string_view> segments = splitSegments(pattern);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (segments[i].find('*') != std::string_view::npos && !(last && segments[i] == "*")) {
      return invalid("\"*\" may only be the whole last segment");
    }
  }
  patterns_.push_back(std::move(pattern));
  return {};
}

Result<std::string> PathPatternMatcher::GetMatch(std::string_view path) const {
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (matches(*it, path)) return *it;
  }
  return fail(errorf("path \"{}\" cannot be matched to a pattern", path));
}

std::string removeExtraSeparators(std::string_view text) {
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

HttpClientTrace::HttpClientTrace(std::string title, std::shared_ptr<const PathPatternMatcher> pm,
                                 TimeSource now)
    : title_(std::move(title)), pm_(std::move(pm)), now_(std::move(now)) {}

void HttpClientTrace::stamp(Slot& slot) noexcept {
  slot.store(now_().time_since_epoch().count(), std::memory_order_release);
}

void HttpClientTrace::DNSStart() noexcept { stamp(t0_); }
void HttpClientTrace::DNSDone() noexcept { stamp(t1_); }
void HttpClientTrace::ConnectStart() noexcept {
  if (!isSet(t1_)) stamp(t1_);
}
void HttpClientTrace::ConnectDone() noexcept { stamp(t2_); }
void HttpClientTrace::GotConn() noexcept { stamp(t3_); }

Result<std::chrono::nanoseconds> HttpClientTrace::GetDuration() const {
  using Ticks = TimePoint::duration;
  const std::int64_t end = t7_.load(std::memory_order_acquire);
  if (end == kUnset) return fail(Error("cannot calculate duration from zero end time"));
  std::int64_t start = t0_.load(std::memory_order_acquire);
  if (start == kUnset) start = t1_.load(std::memory_order_acquire);
  if (start == kUnset) start = t3_.load(std::memory_order_acquire);
  // No hook ran: a duration from the clock's epoch would be a meaningless sample.
  if (start == kUnset) return fail(Error("cannot calculate duration from zero start time"));
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Ticks(end) - Ticks(start));
}

Status HttpClientTrace::End(int statusCode, std::string_view requestPath) {
  stamp(t7_);
  success_.store(statusCode < 300, std::memory_order_release);
  const Result<std::chrono::nanoseconds> duration = GetDuration();
  if (!duration) return fail(duration.error());

  std::string title = title_;
  if (pm_) {
    Result<std::string> pattern = pm_->GetMatch(requestPath);
    if (!pattern) return fail(pattern.error());
    const std::string part = removeExtraSeparators(ReplaceInvalidCharacters(*pattern, "_"));
    if (!part.empty()) {
      title += '_';
      title += part;
    }
  }
  const Result<std::string_view> suffix = getTitleSuffix(statusCode);
  if (!suffix) return fail(suffix.error());
  title += '_';
  title += *suffix;

  if (auto histogram = Histogram(title)) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(*duration);
    histogram->WithUnit(UnitMilliseconds).Append(static_cast<double>(millis.count()));
  }
  return {};
}

HttpClientTrace::TimeSource SteadyTimeSource() {
  return [] { return std::chrono::steady_clock::now(); };
}

Result<std::unique_ptr<HttpClientTrace>> WithPatternMatchingClientTrace(
    std::string_view title, std::shared_ptr<const PathPatternMatcher> pm,
    HttpClientTrace::TimeSource now) {
  if (title.empty() || !IsValidName(title)) {
    return fail(errorf("invalid title name '{}', contains spaces or special characters", title));
  }
  if (!now) now = SteadyTimeSource();
  return std::make_unique<HttpClientTrace>(std::string(title), std::move(pm), std::move(now));
}

Result<std::unique_ptr<HttpClientTrace>> WithClientTrace(std::string_view title,
                                                         HttpClientTrace::TimeSource now) {
  return WithPatternMatchingClientTrace(title, nullptr, std::move(now));
}

}  // namespace korvane::chainmonitoring
