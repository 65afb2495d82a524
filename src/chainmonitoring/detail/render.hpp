#pragma once

// Rendering pieces shared by single-valued metrics and histograms.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "chainmonitoring/metrics.hpp"
#include "chainmonitoring/units.hpp"

namespace korvane::chainmonitoring::detail {

// The type field: "[multi,]<type>[:<unit>[<rate>]]".
std::string GetTypeUnit(bool multi, MetricType type, Unit unit, UnitRate rate);

// The value rule: doubles as fixed point (default one digit), integers in decimal, time points as
// Unix seconds, texts with invalid runs replaced by "_".
std::string GetValueString(double value, const FloatFormatter* formatter);
std::string GetValueString(std::uint64_t value, const FloatFormatter* formatter);
std::string GetValueString(std::chrono::system_clock::time_point value,
                           const FloatFormatter* formatter);
std::string GetValueString(std::string_view value, const FloatFormatter* formatter);

// "<type field> <title>[,<subtitle>] <value>[ <threshold>]"; an empty threshold text adds nothing.
std::string RenderLine(std::string_view type_field, std::string_view title,
                       std::string_view subtitle, std::string_view value,
                       std::string_view threshold);

}  // namespace korvane::chainmonitoring::detail
