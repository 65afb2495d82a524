#pragma once

// Set-up of the process-wide logger from the service configuration.
//
//   logging::Config cfg = config.logging;          // the `logging` section
//   logging::InitLogger(cfg);                      // once, at start-up, before any worker runs
//
// After InitLogger the logger writes only to the outputs configured here: standard output
// (unless disabled) in text or JSON lines up to `stdout_level`, and each log file in JSON lines
// up to its `level_filter`, rotated by size (see rotating_file.hpp).
// Thread-safety: InitLogger must not run concurrently with itself; logging from other threads
// while it runs is safe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::logging {

// Line format on standard output: "text" or "json". Anything else (also "JSON") selects the
// logger's default text form, whose timestamps have whole seconds.
using Formatter = std::string;
inline constexpr const char* kFormatterText = "text";
inline constexpr const char* kFormatterJSON = "json";

struct LogFile {
  std::string filename{};
  // Most verbose level written to this file. Absent: info. Not a level name: info, with a warning.
  std::optional<std::string> level_filter{};
  // Rotation size in mebibytes. Absent: 5. Zero: 100. Negative: 5, as if absent, since it cannot
  // be a size and the smaller default keeps the disk footprint bounded.
  std::optional<std::int64_t> size_limit{};
};

struct Config {
  std::string stdout_level{};  // most verbose level on standard output; not a level name: error
  bool disable_stdout = false;
  Formatter stdout_formatter{};  // empty is rewritten to "text"
  std::vector<LogFile> log_files{};
};

// Switches the logger from its start-up output (standard error, info) to the configured outputs.
// Warnings about invalid levels reach only outputs registered before them. Calling it again
// replaces the outputs of the previous call.
void InitLogger(Config& config);

}  // namespace korvane::logging
