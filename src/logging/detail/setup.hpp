#pragma once

// The steps InitLogger is made of.
// Thread-safety: as InitLogger.

#include <string_view>
#include <vector>

#include "logging/config.hpp"
#include "logging/rotating_file.hpp"

namespace korvane::logging::detail {

// Overall level: the most verbose of the standard-output level (error when invalid) and every
// file filter that is given (info when invalid).
void SetLowestLevel(std::string_view stdout_level, const std::vector<LogFile>& log_files);

// Registers standard output up to `level_text` (error when invalid, with a warning).
void ConfigureStdoutLevel(std::string_view level_text);

// Registers a rotating JSON-lines file.
void AddLogFile(const LogFile& log_file);

// The rotating-file settings of a configured log file.
RotatingFileOptions LogFileOptions(const LogFile& log_file, Clock clock);

}  // namespace korvane::logging::detail
