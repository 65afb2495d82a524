/*
 * Builds the text of a metric line from its parts. GetTypeUnit makes the type field, the
 * GetValueString overloads turn each kind of value into text, and RenderLine joins the finished
 * pieces without checking or escaping them.
 */
#include "chainmonitoring/detail/render.hpp"

#include <fmt/format.h>

#include "chainmonitoring/names.hpp"

namespace korvane::chainmonitoring::detail {

std::string GetTypeUnit(bool multi, MetricType type, Unit unit, UnitRate rate) {
  std::string field = multi ? "multi," : "";
  field += String(type);
  if (type == kMetricGauge || type == kMetricRate) {
    // A rate suffix applies to rate metrics only; a gauge given one ignores it.
    const bool has_rate = type == kMetricRate && rate != kNoRate;
    // A rate metric without a unit still gets the colon, followed by the text of kNoUnit and the
    // suffix.
    if (unit != kNoUnit || has_rate) {
      field += ':';
      field += String(unit);
    }
    if (has_rate) field += String(rate);
  }
  return field;
}

std::string GetValueString(double value, const FloatFormatter* formatter) {
  return (formatter != nullptr ? *formatter : kDefaultFloatFormatter).Format(value);
}

std::string GetValueString(std::uint64_t value, const FloatFormatter*) {
  return fmt::format("{}", value);
}

std::string GetValueString(std::chrono::system_clock::time_point value, const FloatFormatter*) {
  // The cast drops the fraction, so 12.9 s after the epoch prints as 12.
  return fmt::format(
      "{}", std::chrono::duration_cast<std::chrono::seconds>(value.time_since_epoch()).count());
}

std::string GetValueString(std::string_view value, const FloatFormatter*) {
  return ReplaceInvalidCharacters(value, "_");
}

std::string RenderLine(std::string_view type_field, std::string_view title,
                       std::string_view subtitle, std::string_view value,
                       std::string_view threshold) {
  std::string line;
  // The extra 4 covers at most three spaces and one comma, so appending never reallocates.
  line.reserve(type_field.size() + title.size() + subtitle.size() + value.size() +
               threshold.size() + 4);
  line += type_field;
  line += ' ';
  line += title;
  if (!subtitle.empty()) {
    line += ',';
    line += subtitle;
  }
  line += ' ';
  line += value;
  if (!threshold.empty()) {
    line += ' ';
    line += threshold;
  }
  return line;
}

}  // namespace korvane::chainmonitoring::detail
