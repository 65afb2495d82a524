#pragma once

// The service's configuration record: one field per section of the YAML file, with the key names
// the loader matches. Thread-safety: a plain value; loaded once at start-up and then only read.

#include <cstdint>
#include <optional>
#include <string>

#include "app/train_type.hpp"
#include "chainmonitoring/config.hpp"
#include "common/error.hpp"
#include "logging/config.hpp"
#include "metrics/config.hpp"

namespace korvane::app {

struct ServiceConfig {
  std::int64_t Port = 0;  // TCP port of the health endpoints
};

// The DHS as a first-generation peer.
struct DHSConfig {
  std::string DhsAddress;           // host or address to which requests are sent
  std::int64_t DhsPort = 0;         // its UDP port for requests
  std::int64_t Timeout = 0;         // seconds of PD0C silence before an offline report
  std::int64_t RequestInterval = 0;  // seconds between two requests
};

struct DHSTRDPConfig {
  std::int64_t Port = 0;  // local UDP port of TRDP frames
};

struct CoCeConfig {
  std::int64_t CoCePort = 0;  // local UDP port of CoCe datagrams
};

struct Config {
  logging::Config LoggingConfig;
  ServiceConfig Service;
  std::optional<chainmonitoring::Config> ChainMonitoringConfig;
  std::optional<metrics::Config> Metrics;
  DHSConfig DHS;
  std::string Endpoint;
  DHSTRDPConfig DHSTRDP;
  CoCeConfig CoCe;
};

// The start-up checks, first finding wins: "service port required", "coce udp port required"
// (v1), "dhs tdrp udp port required" (v2), and for v1 the two periods that must be positive.
Status Validate(const Config& config, const DHSStatusVersion& version);

template <typename V>
void describe(V& v, ServiceConfig& c) {
  v("port", c.Port);
}
template <typename V>
void describe(V& v, DHSConfig& c) {
  v("address", c.DhsAddress);
  v("port", c.DhsPort);
  v("timeout_in_seconds", c.Timeout);
  v("request_interval_in_seconds", c.RequestInterval);
}
template <typename V>
void describe(V& v, DHSTRDPConfig& c) {
  v("port", c.Port);
}
template <typename V>
void describe(V& v, CoCeConfig& c) {
  v("port", c.CoCePort);
}
template <typename V>
void describe(V& v, Config& c) {
  v("logging", c.LoggingConfig);
  v("service", c.Service);
  v("chainmonitoring", c.ChainMonitoringConfig);
  v("metrics", c.Metrics);
  v("dhs", c.DHS);
  v("out_endpoint", c.Endpoint);
  v("dhs_trdp", c.DHSTRDP);
  v("coce", c.CoCe);
}

}  // namespace korvane::app

// Key names of the library sections, found by the loader through argument-dependent lookup.
namespace korvane::logging {
template <typename V>
void describe(V& v, LogFile& f) {
  v("filename", f.filename);
  v("level_filter", f.level_filter);
  v("size_limit_in_mb", f.size_limit);
}
template <typename V>
void describe(V& v, Config& c) {
  v("stdout_level", c.stdout_level);
  v("disable_stdout", c.disable_stdout);
  v("stdout_formatter", c.stdout_formatter);
  v("log_files", c.log_files);
}
}  // namespace korvane::logging

namespace korvane::chainmonitoring {
template <typename V>
void describe(V& v, Config& c) {
  v("service", c.service);
  v("spool_directory", c.spool_directory);
  v("spool_file_name", c.spool_file_name);
  v("flush_interval", c.flush_interval);
  v("aggregation_interval", c.aggregation_interval);
  v("is_disabled", c.is_disabled);
}
}  // namespace korvane::chainmonitoring

namespace korvane::metrics {
template <typename V>
void describe(V& v, PrometheusConfig& c) {
  v("port", c.Port);
  v("enabled", c.Enabled);
}
template <typename V>
void describe(V& v, Config& c) {
  v("chainmonitoring", c.ChainMonitoring);
  v("prometheus", c.Prometheus);
}
}  // namespace korvane::metrics
