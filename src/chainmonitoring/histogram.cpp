#include "chainmonitoring/histogram.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "chainmonitoring/detail/render.hpp"
#include "chainmonitoring/names.hpp"
#include "logging/log.hpp"

namespace korvane::chainmonitoring {
namespace {

std::vector<double> SortedCopy(std::span<const double> values) {
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

double Median(std::span<const double> values) {
  const auto sorted = SortedCopy(values);
  const std::size_t n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double P95(std::span<const double> values) {
  if (values.size() == 1) return values[0];
  const auto sorted = SortedCopy(values);
  const double x = 0.95 * static_cast<double>(sorted.size());
  double whole = 0;
  const double fraction = std::modf(x, &whole);
  const auto k = static_cast<std::size_t>(whole);  // 1-based position
  if (fraction == 0) return sorted[k - 1];
  return (sorted[k - 1] + sorted[k]) / 2;
}

std::string WallText(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() %
      1'000'000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     micros < 0 ? micros + 1'000'000 : micros);
}

// Keeps, in order, the samples strictly younger than one interval before `now`.
void RemoveExpiredValues(std::deque<TimeValue<double>>& values, std::chrono::nanoseconds interval,
                         std::chrono::steady_clock::time_point now) {
  const auto cutoff = now - interval;
  std::erase_if(values, [&](const TimeValue<double>& sample) {
    if (sample.time.monotonic > cutoff) return false;
    logging::Trace("Removing expired value measured at {}", WallText(sample.time.wall));
    return true;
  });
}

}  // namespace

double ComputeAggregate(Aggregate kind, std::span<const double> values) {
  if (values.empty()) return 0;
  switch (kind) {
    case kAggregateAvg: {
      double sum = 0;
      for (double v : values) sum += v;
      return sum / static_cast<double>(values.size());
    }
    case kAggregateMedian:
      return Median(values);
    case kAggregateP95:
      return P95(values);
    case kAggregateMax:
      return *std::max_element(values.begin(), values.end());
    case kAggregateCount:
      return static_cast<double>(values.size());
  }
  return 0;
}

HistogramMetric::HistogramMetric(std::string title, std::chrono::nanoseconds interval, Clock clock)
    : title_(std::move(title)), interval_(interval), clock_(std::move(clock)) {}

HistogramMetric& HistogramMetric::WithUnit(Unit unit) noexcept {
  Unit expected = kNoUnit;
  unit_.compare_exchange_strong(expected, unit, std::memory_order_relaxed);
  return *this;
}

std::uint64_t HistogramMetric::GetCount() const {
  std::lock_guard lock(lock_);
  return count_;
}

void HistogramMetric::Append(double value) {
  const Timestamp now = clock_();
  std::lock_guard lock(lock_);
  // Samples arrive in time order, so the expired ones are at the front; dropping them here keeps
  // memory bounded when no flush reads the histogram and changes nothing a later read returns.
  const auto cutoff = now.monotonic - interval_;
  while (!values_.empty() &&
         (values_.front().time.monotonic <= cutoff || values_.size() >= kMaxSamples)) {
    if (values_.front().time.monotonic <= cutoff) {
      logging::Trace("Removing expired value measured at {}", WallText(values_.front().time.wall));
    }
    values_.pop_front();
  }
  values_.push_back({now, value});
  ++count_;
}

std::vector<double> HistogramMetric::ReadWindow() const {
  const Timestamp now = clock_();
  std::lock_guard lock(lock_);
  RemoveExpiredValues(values_, interval_, now.monotonic);
  std::vector<double> result;
  result.reserve(values_.size());
  for (const auto& sample : values_) result.push_back(sample.value);
  return result;
}

std::vector<double> HistogramMetric::GetValues() { return ReadWindow(); }

std::vector<std::string> HistogramMetric::MarshalLines() const {
  const Unit unit = GetUnit();
  const std::string gauge_type = detail::GetTypeUnit(true, kMetricGauge, unit, kNoRate);
  std::vector<std::string> lines;
  lines.reserve(5);
  for (Aggregate kind : {kAggregateAvg, kAggregateMedian, kAggregateP95, kAggregateMax}) {
    // Each statistic reads (and prunes) the window afresh.
    const std::vector<double> values = ReadWindow();
    lines.push_back(
        detail::RenderLine(gauge_type, title_, String(kind),
                           detail::GetValueString(ComputeAggregate(kind, values), nullptr), {}));
  }
  lines.push_back(detail::RenderLine(detail::GetTypeUnit(true, kMetricRate, kNoUnit, kDefaultRate),
                                     title_, String(kAggregateCount),
                                     detail::GetValueString(GetCount(), nullptr), {}));
  return lines;
}

Result<std::shared_ptr<HistogramMetric>> NewHistogram(std::string_view title,
                                                      std::chrono::nanoseconds interval,
                                                      Clock clock) {
  if (!IsValidName(title)) {
    return Fail(Errorf("invalid title, contains spaces or special characters: '{}'", title));
  }
  return std::make_shared<HistogramMetric>(std::string(title), interval, std::move(clock));
}

}  // namespace korvane::chainmonitoring
