/*
 * Turns the enums of chain monitoring into their spool texts and rate time bases into durations.
 * Each String() overload passes its own table to Lookup(), which uses the enum's number as the
 * index.
 */
#include "chainmonitoring/units.hpp"

#include <array>

namespace korvane::chainmonitoring {
namespace {

template <typename Enum, std::size_t N>
constexpr std::string_view Lookup(const std::array<std::string_view, N>& table, Enum value) {
  // The unsigned cast turns a negative value into a huge index, so one comparison rejects both
  // ends: -1 gives the empty text.
  const auto index = static_cast<unsigned>(value);
  return index < N ? table[index] : std::string_view{};
}

// Entries in these tables must stay in enumerator order: kRate is 2 and finds "rate".
constexpr std::array<std::string_view, 8> kMetricTypes = {
    "unknown", "gauge", "rate", "string", "state", "timestamp", "histogram", "stats"};
constexpr std::array<std::string_view, 12> kUnits = {"",   "b",  "B",  "Kb", "kB", "Mb",
                                                     "MB", "Gb", "GB", "S",  "ms", "Min"};
constexpr std::array<std::string_view, 4> kRates = {"", "/s", "/m", "/h"};
constexpr std::array<std::string_view, 5> kAggregates = {"Avg", "Median", "P95", "Max", "Count"};

}  // namespace

std::string_view String(MetricType type) noexcept { return Lookup(kMetricTypes, type); }
std::string_view String(Unit unit) noexcept { return Lookup(kUnits, unit); }
std::string_view String(UnitRate rate) noexcept { return Lookup(kRates, rate); }
std::string_view String(Aggregate aggregate) noexcept { return Lookup(kAggregates, aggregate); }

std::chrono::nanoseconds Duration(UnitRate rate) noexcept {
  switch (rate) {
    case UnitRate::kPerSecond:
      return std::chrono::seconds(1);
    case UnitRate::kPerHour:
      return std::chrono::hours(1);
    // These cases, and values outside the enum, end at the one-minute return below.
    case UnitRate::kNone:
    case UnitRate::kPerMinute:
      break;
  }
  return std::chrono::minutes(1);
}

}  // namespace korvane::chainmonitoring
