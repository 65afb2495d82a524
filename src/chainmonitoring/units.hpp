#pragma once

// The fixed vocabulary of chain monitoring: metric kinds, units, rate time bases, the statistics a
// histogram reports and state values, each with the text that appears in a spool line.
// Thread-safety: everything here is stateless and may be used from any thread.

#include <chrono>
#include <string_view>

namespace korvane::chainmonitoring {

enum class MetricType : int {
  Unknown = 0,
  Gauge = 1,
  Rate = 2,
  String = 3,
  State = 4,
  Timestamp = 5,
  Histogram = 6,
  Stats = 7,
};
inline constexpr MetricType MetricUnknown = MetricType::Unknown;
inline constexpr MetricType MetricGauge = MetricType::Gauge;
inline constexpr MetricType MetricRate = MetricType::Rate;
inline constexpr MetricType MetricString = MetricType::String;
inline constexpr MetricType MetricState = MetricType::State;
inline constexpr MetricType MetricTimestamp = MetricType::Timestamp;
inline constexpr MetricType MetricHistogram = MetricType::Histogram;
inline constexpr MetricType MetricStats = MetricType::Stats;

enum class Unit : int {
  None = 0,
  Bit = 1,
  Byte = 2,
  Kilobit = 3,
  Kilobyte = 4,
  Megabit = 5,
  Megabyte = 6,
  Gigabit = 7,
  Gigabyte = 8,
  Seconds = 9,
  Milliseconds = 10,
  Minutes = 11,
};
inline constexpr Unit NoUnit = Unit::None;
inline constexpr Unit UnitBit = Unit::Bit;
inline constexpr Unit UnitByte = Unit::Byte;
inline constexpr Unit UnitKilobit = Unit::Kilobit;
inline constexpr Unit UnitKilobyte = Unit::Kilobyte;
inline constexpr Unit UnitMegabit = Unit::Megabit;
inline constexpr Unit UnitMegabyte = Unit::Megabyte;
inline constexpr Unit UnitGigabit = Unit::Gigabit;
inline constexpr Unit UnitGigabyte = Unit::Gigabyte;
inline constexpr Unit UnitSeconds = Unit::Seconds;
inline constexpr Unit UnitMilliseconds = Unit::Milliseconds;
inline constexpr Unit UnitMinutes = Unit::Minutes;

// Time base of a rate.
enum class UnitRate : int { None = 0, PerSecond = 1, PerMinute = 2, PerHour = 3 };
inline constexpr UnitRate NoRate = UnitRate::None;
inline constexpr UnitRate RatePerSecond = UnitRate::PerSecond;
inline constexpr UnitRate RatePerMinute = UnitRate::PerMinute;
inline constexpr UnitRate RatePerHour = UnitRate::PerHour;
inline constexpr UnitRate defaultRate = RatePerMinute;

// The statistics of a histogram, in the order in which they are rendered.
enum class Aggregate : int { Avg = 0, Median = 1, P95 = 2, Max = 3, Count = 4 };
inline constexpr Aggregate AggregateAvg = Aggregate::Avg;
inline constexpr Aggregate AggregateMedian = Aggregate::Median;
inline constexpr Aggregate AggregateP95 = Aggregate::P95;
inline constexpr Aggregate AggregateMax = Aggregate::Max;
inline constexpr Aggregate AggregateCount = Aggregate::Count;

enum class StateValue : int {
  True = 0,
  OK = 1,
  Good = 2,
  Online = 3,
  Healthy = 4,
  Warning = 5,
  Critical = 6,
  ApplicationStarted = 7,
  ApplicationRunning = 8,
  ApplicationStopped = 9,
};
inline constexpr StateValue StateTrue = StateValue::True;
inline constexpr StateValue StateOK = StateValue::OK;
inline constexpr StateValue StateGood = StateValue::Good;
inline constexpr StateValue StateOnline = StateValue::Online;
inline constexpr StateValue StateHealthy = StateValue::Healthy;
inline constexpr StateValue StateWarning = StateValue::Warning;
inline constexpr StateValue StateCritical = StateValue::Critical;
inline constexpr StateValue StateApplicationStarted = StateValue::ApplicationStarted;
inline constexpr StateValue StateApplicationRunning = StateValue::ApplicationRunning;
inline constexpr StateValue StateApplicationStopped = StateValue::ApplicationStopped;

// The fixed texts; a value outside a table gives the empty text.
std::string_view String(MetricType type) noexcept;
std::string_view String(Unit unit) noexcept;
std::string_view String(UnitRate rate) noexcept;
std::string_view String(Aggregate aggregate) noexcept;

// Length of a rate's time base; NoRate (and a value outside the table) counts as one minute.
std::chrono::nanoseconds Duration(UnitRate rate) noexcept;

}  // namespace korvane::chainmonitoring
