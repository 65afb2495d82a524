#pragma once

// A windowed histogram of doubles: samples older than the window leave when the histogram is read
// (and, to bound memory when nobody reads, when a new sample arrives). It renders five lines:
//
//   | multi,gauge:ms ToKAVU_Korvane_2xx,Avg 25.0
//   | multi,gauge:ms ToKAVU_Korvane_2xx,Median 25.0
//   | multi,gauge:ms ToKAVU_Korvane_2xx,P95 35.0
//   | multi,gauge:ms ToKAVU_Korvane_2xx,Max 40.0
//   | multi,rate:/m ToKAVU_Korvane_2xx,Count 4       <- every sample ever appended
//
// Thread-safety: all operations may be called from any thread at the same time; WithUnit takes
// effect at most once.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chainmonitoring/clock.hpp"
#include "chainmonitoring/metrics.hpp"
#include "chainmonitoring/units.hpp"
#include "common/error.hpp"

namespace korvane::chainmonitoring {

// One sample. Only the monotonic time is kept: it orders and ages the sample, and the wall-clock
// time printed when the sample expires is derived from the reading that expires it. At 16 bytes a
// sample, a histogram at its cap of samples holds 1.6 MB rather than the 2.4 MB it would hold with
// a wall-clock time of its own.
template <typename T>
struct TimeValue {
  std::chrono::steady_clock::time_point time;
  T value;
};

// A statistic over the sample values; every statistic over no samples is 0. kAggregateCount gives
// the number of values (the rendered count line shows the running total instead).
double ComputeAggregate(Aggregate kind, std::span<const double> values);

class HistogramMetric final : public CompositeMetric<double> {
 public:
  // Upper bound on samples kept between reads; beyond it the oldest sample is dropped.
  static constexpr std::size_t kMaxSamples = 100'000;

  HistogramMetric(std::string title, std::chrono::nanoseconds interval, Clock clock);

  // Sets the unit unless one is already set; returns *this for chaining.
  HistogramMetric& WithUnit(Unit unit) noexcept;
  Unit GetUnit() const noexcept { return unit_.load(std::memory_order_relaxed); }
  std::chrono::nanoseconds GetInterval() const noexcept { return interval_; }
  // Number of samples ever appended.
  std::uint64_t GetCount() const;

  // Records a sample taken now.
  void Append(double value) override;
  // Drops the samples that are at least one interval old and returns the rest, oldest first.
  std::vector<double> GetValues() override;

  std::vector<std::string> GetIdentifier() const override { return {title_}; }
  MetricType GetMetricType() const override { return kMetricHistogram; }
  std::string GetTitle() const override { return title_; }
  std::vector<std::string> MarshalLines() const override;

 private:
  std::vector<double> ReadWindow() const;

  const std::string title_;
  std::atomic<Unit> unit_{kNoUnit};
  const std::chrono::nanoseconds interval_;
  const Clock clock_;
  mutable std::mutex lock_;  // guards values_ and count_
  mutable std::deque<TimeValue<double>> values_;
  std::uint64_t count_ = 0;
};

// Fails with "invalid title, contains spaces or special characters: '<title>'" when the title
// breaks the name rule (the empty title is valid).
Result<std::shared_ptr<HistogramMetric>> NewHistogram(std::string_view title,
                                                      std::chrono::nanoseconds interval,
                                                      Clock clock = SystemClock());

}  // namespace korvane::chainmonitoring
