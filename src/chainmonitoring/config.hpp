#pragma once

// The chain-monitoring section of the service configuration and its validation.
// Thread-safety: a Config is a plain value; Validate is stateless.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace korvane::chainmonitoring {

inline constexpr std::chrono::nanoseconds kDefaultFlushInterval = std::chrono::seconds(5);
inline constexpr std::string_view kDefaultSpoolDirectory = "/var/lib/check_mk_agent/spool";
// Check name of metrics requested before the spooler is configured; written as the service name.
inline constexpr std::string_view kServiceTemplate = "{{.Service}}";

struct Config {
  // Name under which Checkmk files the metrics; required, a valid name. Lower-cased, it is the
  // default spool file name.
  std::string service{};
  // Receives the spool files when it exists; otherwise kDefaultSpoolDirectory is used.
  std::string spool_directory{};
  // Base name of both spool files when non-empty and a valid name.
  std::string spool_file_name{};
  // Period of the flush worker; 0 means 5 seconds; negative is refused.
  std::chrono::nanoseconds flush_interval{0};
  // Window of histogram samples; 0 means one minute.
  std::chrono::nanoseconds aggregation_interval{0};
  // When true no flush worker runs and no spool file is written; metrics are still collected.
  bool is_disabled = false;
};

// Errors: "config cannot be nil" (no section), "empty or invalid service name '<service>'",
// "invalid flush interval '<interval>', must not be negative".
Status Validate(const Config& config);
Status Validate(const std::optional<Config>& config);

}  // namespace korvane::chainmonitoring
