#pragma once

// Configuration records of the metrics library: the metrics section of the service's
// configuration, and the build information published as the `build_info` gauge.
//
//   metrics::Config c{.chain_monitoring = true,
//                     .prometheus = metrics::PrometheusConfig{.port = 9100, .enabled = true}};
//   if (auto st = c.Validate(); !st) return;   // "no metrics types enabled", ...
//   auto build = metrics::NewBuildInfoConfig("korvane", "1.2.3", kBuildDate,
//                                            std::chrono::system_clock::now());
// Thread-safety: plain values; share them between threads only for reading.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace korvane::metrics {

// "config cannot be nil"
extern const Error kErrConfigNil;
// "no metrics types enabled"
extern const Error kErrNoMetricsTypes;
// "port cannot be zero when prometheus is enabled"
extern const Error kErrPortZero;

struct PrometheusConfig {
  std::int64_t port = 0;  // TCP port of the /metrics endpoint
  bool enabled = false;   // create the collectors and serve them
  // Host or IP address the endpoint listens on; empty: every interface. ({} lets initialisers
  // that name port and enabled only leave it out.)
  std::string address{};

  // kErrPortZero when enabled without a port.
  Status Validate() const;
};

struct Config {
  bool chain_monitoring = false;               // feed chain-monitoring rates
  std::optional<PrometheusConfig> prometheus;  // absent means disabled

  // kErrNoMetricsTypes when neither back-end is on, then the Prometheus section's own check.
  Status Validate() const;
};

// kErrConfigNil for an absent section, else Config::Validate.
Status Validate(const std::optional<Config>& config);

struct BuildInfoConfig {
  bool enabled = false;
  std::string app_name;
  std::string version;
  std::string build_date;  // free text, carried verbatim
  std::chrono::system_clock::time_point start_time;
  // Offset from UTC of the time zone in which start_time was taken; it shapes the start_time text.
  std::chrono::seconds start_time_utc_offset{0};
};

// Enabled, with the host's local UTC offset at `start_time`.
BuildInfoConfig NewBuildInfoConfig(std::string app_name, std::string version,
                                   std::string build_date,
                                   std::chrono::system_clock::time_point start_time);

// RFC 3339 with whole seconds (fractions dropped): "2024-03-05T11:11:01Z" at offset 0, else
// "2024-03-05T12:11:01+01:00".
std::string FormatRFC3339(std::chrono::system_clock::time_point time,
                          std::chrono::seconds utc_offset);

// The compiler that built the library and its version, e.g. "g++ 12.2.0".
std::string ToolchainVersion();

}  // namespace korvane::metrics
