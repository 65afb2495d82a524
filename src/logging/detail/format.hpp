#pragma once

// Line formats of the logger: JSON lines, text lines, timestamps, caller names.
// Thread-safety: pure functions, except that timestamps read the process time zone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "logging/log.hpp"

namespace korvane::logging::detail {

using TimePoint = std::chrono::system_clock::time_point;

// Local time, "2006-01-02T15:04:05.000+02:00" with millis, "2006-01-02T15:04:05+02:00" without;
// "Z" stands for a zero offset.
std::string FormatTimestamp(TimePoint t, bool with_millis);

// UTC, "2006-01-02T15-04-05.000": the part of a rotated file's name that tells its age.
std::string RotationTimestamp(TimePoint t);
std::optional<TimePoint> ParseRotationTimestamp(std::string_view text);

// "korvane::app::RunStatus korvane::app::StartupService(const Unit&, const std::string&)"
// -> "korvane::app::StartupService".
std::string FunctionDisplayName(std::string_view pretty);

// "<path below src/>:<line>", or the whole path when it has no src/ folder.
std::string FileDisplayName(std::string_view path, std::uint_least32_t line);

// JSON string with quotes; <, >, &, U+2028, U+2029 escaped, invalid UTF-8 as U+FFFD.
void AppendJSONString(std::string& out, std::string_view s);

// A text-line value: bare when every byte is in [A-Za-z0-9-._/@^+], else a quoted, escaped text.
void AppendTextValue(std::string& out, std::string_view s);

struct EntryView {
  Level level;
  std::string_view message;
  std::span<const Field> fields;
  std::string_view func;
  std::string_view file;
  TimePoint time;
};

enum class LineFormat { kDefaultText, kText, kJSON };

// One line, newline included.
std::string FormatLine(LineFormat format, const EntryView& entry);

}  // namespace korvane::logging::detail
