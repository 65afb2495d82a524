#include "chainmonitoring/histogram.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "chainmonitoring/detail/render.hpp"
#include "chainmonitoring/names.hpp"
#include "common/civil_time.hpp"
#include "logging/log.hpp"

namespace korvane::chainmonitoring {
namespace {

std::vector<double> SortedCopy(std::span<const double> values) {
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// Both over values sorted ascending, at least one.
double MedianOfSorted(std::span<const double> sorted) {
  const std::size_t n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double P95OfSorted(std::span<const double> sorted) {
  if (sorted.size() == 1) return sorted[0];
  const double x = 0.95 * static_cast<double>(sorted.size());
  double whole = 0;
  const double fraction = std::modf(x, &whole);
  const auto k = static_cast<std::size_t>(whole);  // 1-based position
  if (fraction == 0) return sorted[k - 1];
  return (sorted[k - 1] + sorted[k]) / 2;
}

// The four gauge statistics, in the order of Aggregate, over one read of the window: average and
// maximum in window order, then median and P95 from the same values sorted in place rather than
// from a sorted copy each.
std::array<double, 4> WindowStatistics(std::vector<double>& values) {
  if (values.empty()) return {0, 0, 0, 0};
  const double average = ComputeAggregate(kAggregateAvg, values);
  const double max = ComputeAggregate(kAggregateMax, values);
  std::sort(values.begin(), values.end());
  return {average, MedianOfSorted(values), P95OfSorted(values), max};
}

std::string WallText(std::chrono::system_clock::time_point t) {
  const CivilTime utc = UTCCivilTime(t);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() %
      1'000'000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.year, utc.month, utc.day,
                     utc.hour, utc.minute, utc.second, micros < 0 ? micros + 1'000'000 : micros);
}

// The wall-clock time at which a sample was taken, as far as the wall clock has not been set since.
std::chrono::system_clock::time_point WallTime(const TimeValue<double>& sample,
                                               const Timestamp& now) {
  return now.wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(now.monotonic -
                                                                                    sample.time);
}

// Keeps, in order, the samples strictly younger than one interval before `now`.
void RemoveExpiredValues(std::deque<TimeValue<double>>& values, std::chrono::nanoseconds interval,
                         const Timestamp& now) {
  const auto cutoff = now.monotonic - interval;
  std::erase_if(values, [&](const TimeValue<double>& sample) {
    if (sample.time > cutoff) return false;
    logging::Trace("Removing expired value measured at {}", WallText(WallTime(sample, now)));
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
      return MedianOfSorted(SortedCopy(values));
    case kAggregateP95:
      return P95OfSorted(SortedCopy(values));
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
  while (!values_.empty() && (values_.front().time <= cutoff || values_.size() >= kMaxSamples)) {
    if (values_.front().time <= cutoff) {
      logging::Trace("Removing expired value measured at {}",
                     WallText(WallTime(values_.front(), now)));
    }
    values_.pop_front();
  }
  values_.push_back({now.monotonic, value});
  ++count_;
}

std::vector<double> HistogramMetric::ReadWindow() const {
  const Timestamp now = clock_();
  std::lock_guard lock(lock_);
  RemoveExpiredValues(values_, interval_, now);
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
  // One read of the window serves the four statistics: with up to kMaxSamples values, a copy per
  // statistic (and a sorted one for two of them) would only repeat the same prune at the cost of
  // megabytes.
  std::vector<double> values = ReadWindow();
  const std::array<double, 4> statistics = WindowStatistics(values);
  const std::array<Aggregate, 4> kinds = {kAggregateAvg, kAggregateMedian, kAggregateP95,
                                          kAggregateMax};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    lines.push_back(detail::RenderLine(gauge_type, title_, String(kinds[i]),
                                       detail::GetValueString(statistics[i], nullptr), {}));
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
