#pragma once

// The fixed vocabulary of chain monitoring: metric kinds, units, rate time bases, the statistics a
// histogram reports and state values, each with the text that appears in a spool line.
// Thread-safety: everything here is stateless and may be used from any thread.

#include <chrono>
#include <string_view>

namespace korvane::chainmonitoring {

enum class MetricType : int {
  kUnknown = 0,
  kGauge = 1,
  kRate = 2,
  kString = 3,
  kState = 4,
  kTimestamp = 5,
  kHistogram = 6,
  kStats = 7,
};
inline constexpr MetricType kMetricUnknown = MetricType::kUnknown;
inline constexpr MetricType kMetricGauge = MetricType::kGauge;
inline constexpr MetricType kMetricRate = MetricType::kRate;
inline constexpr MetricType kMetricString = MetricType::kString;
inline constexpr MetricType kMetricState = MetricType::kState;
inline constexpr MetricType kMetricTimestamp = MetricType::kTimestamp;
inline constexpr MetricType kMetricHistogram = MetricType::kHistogram;
inline constexpr MetricType kMetricStats = MetricType::kStats;

enum class Unit : int {
  kNone = 0,
  kBit = 1,
  kByte = 2,
  kKilobit = 3,
  kKilobyte = 4,
  kMegabit = 5,
  kMegabyte = 6,
  kGigabit = 7,
  kGigabyte = 8,
  kSeconds = 9,
  kMilliseconds = 10,
  kMinutes = 11,
};
inline constexpr Unit kNoUnit = Unit::kNone;
inline constexpr Unit kUnitBit = Unit::kBit;
inline constexpr Unit kUnitByte = Unit::kByte;
inline constexpr Unit kUnitKilobit = Unit::kKilobit;
inline constexpr Unit kUnitKilobyte = Unit::kKilobyte;
inline constexpr Unit kUnitMegabit = Unit::kMegabit;
inline constexpr Unit kUnitMegabyte = Unit::kMegabyte;
inline constexpr Unit kUnitGigabit = Unit::kGigabit;
inline constexpr Unit kUnitGigabyte = Unit::kGigabyte;
inline constexpr Unit kUnitSeconds = Unit::kSeconds;
inline constexpr Unit kUnitMilliseconds = Unit::kMilliseconds;
inline constexpr Unit kUnitMinutes = Unit::kMinutes;

// Time base of a rate.
enum class UnitRate : int { kNone = 0, kPerSecond = 1, kPerMinute = 2, kPerHour = 3 };
inline constexpr UnitRate kNoRate = UnitRate::kNone;
inline constexpr UnitRate kRatePerSecond = UnitRate::kPerSecond;
inline constexpr UnitRate kRatePerMinute = UnitRate::kPerMinute;
inline constexpr UnitRate kRatePerHour = UnitRate::kPerHour;
inline constexpr UnitRate kDefaultRate = kRatePerMinute;

// The statistics of a histogram, in the order in which they are rendered.
enum class Aggregate : int { kAvg = 0, kMedian = 1, kP95 = 2, kMax = 3, kCount = 4 };
inline constexpr Aggregate kAggregateAvg = Aggregate::kAvg;
inline constexpr Aggregate kAggregateMedian = Aggregate::kMedian;
inline constexpr Aggregate kAggregateP95 = Aggregate::kP95;
inline constexpr Aggregate kAggregateMax = Aggregate::kMax;
inline constexpr Aggregate kAggregateCount = Aggregate::kCount;

enum class StateValue : int {
  kTrue = 0,
  kOk = 1,
  kGood = 2,
  kOnline = 3,
  kHealthy = 4,
  kWarning = 5,
  kCritical = 6,
  kApplicationStarted = 7,
  kApplicationRunning = 8,
  kApplicationStopped = 9,
};
inline constexpr StateValue kStateTrue = StateValue::kTrue;
inline constexpr StateValue kStateOk = StateValue::kOk;
inline constexpr StateValue kStateGood = StateValue::kGood;
inline constexpr StateValue kStateOnline = StateValue::kOnline;
inline constexpr StateValue kStateHealthy = StateValue::kHealthy;
inline constexpr StateValue kStateWarning = StateValue::kWarning;
inline constexpr StateValue kStateCritical = StateValue::kCritical;
inline constexpr StateValue kStateApplicationStarted = StateValue::kApplicationStarted;
inline constexpr StateValue kStateApplicationRunning = StateValue::kApplicationRunning;
inline constexpr StateValue kStateApplicationStopped = StateValue::kApplicationStopped;

// The fixed texts; a value outside a table gives the empty text.
std::string_view String(MetricType type) noexcept;
std::string_view String(Unit unit) noexcept;
std::string_view String(UnitRate rate) noexcept;
std::string_view String(Aggregate aggregate) noexcept;

// Length of a rate's time base; kNoRate (and a value outside the table) counts as one minute.
std::chrono::nanoseconds Duration(UnitRate rate) noexcept;

}  // namespace korvane::chainmonitoring
