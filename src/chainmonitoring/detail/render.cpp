#include "chainmonitoring/detail/render.hpp"

#include <fmt/format.h>

#include "chainmonitoring/names.hpp"

namespace korvane::chainmonitoring::detail {

std::string getTypeUnit(bool multi, MetricType type, Unit unit, UnitRate rate) {
  std::string field = multi ? "multi," : "";
  field += String(type);
  if (type == MetricGauge || type == MetricRate) {
    const bool hasRate = type == MetricRate && rate != NoRate;
    if (unit != NoUnit || hasRate) {
      field += ':';
      field += String(unit);
    }
    if (hasRate) field += String(rate);
  }
  return field;
}

std::string getValueString(double value, const FloatFormatter* formatter) {
  return (formatter != nullptr ? *formatter : DefaultFloatFormatter).Format(value);
}

std::string getValueString(std::uint64_t value, const FloatFormatter*) {
  return fmt::format("{}", value);
}

std::string getValueString(std::chrono::system_clock::time_point value, const FloatFormatter*) {
  return fmt::format(
      "{}", std::chrono::duration_cast<std::chrono::seconds>(value.time_since_epoch()).count());
}

std::string getValueString(std::string_view value, const FloatFormatter*) {
  return ReplaceInvalidCharacters(value, "_");
}

std::string renderLine(std::string_view typeField, std::string_view title,
                       std::string_view subtitle, std::string_view value,
                       std::string_view threshold) {
  std::string line;
  line.reserve(typeField.size() + title.size() + subtitle.size() + value.size() + threshold.size() +
               4);
  line += typeField;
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
