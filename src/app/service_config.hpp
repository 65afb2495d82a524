#pragma once

// The service's configuration record: one field per section of the YAML file, with the key names
// the loader matches. Thread-safety: a plain value; loaded once at start-up and then only read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/train_type.hpp"
#include "chainmonitoring/config.hpp"
#include "common/error.hpp"
#include "config/checks.hpp"
#include "dhs/generations.hpp"
#include "http/tls.hpp"
#include "logging/config.hpp"
#include "metrics/config.hpp"
#include "outbox/store.hpp"

namespace korvane::app {

struct ServiceConfig {
  std::int64_t port = 0;  // TCP port of the health endpoints
  std::string address;    // host or IP address they listen on; empty: every interface
};

// The outbox, which keeps the documents the endpoint does not take at once (outbox/relay.hpp).
struct OutboxConfig {
  std::string directory;  // absolute; empty: no outbox, every document is sent once
  std::int64_t max_bytes = static_cast<std::int64_t>(outbox::kDefaultMaxBytes);  // disk cap
  // How often an outbox that cannot be used (full, read-only, gone) is tried again.
  std::int64_t reopen_interval_in_seconds = 30;
};

// TLS towards out_endpoint; absent: the system's CAs, no client certificate, verification on.
struct TLSConfig {
  std::string ca_file;    // PEM bundle of the CAs to trust, in place of the system's
  std::string cert_file;  // client certificate (PEM), with key_file
  std::string key_file;   // its unencrypted private key (PEM)
  bool verify = true;     // false: the endpoint's certificate and name are not checked

  http::TLSOptions Options() const {
    return {.ca_file = ca_file, .cert_file = cert_file, .key_file = key_file, .verify = verify};
  }
};

// The sections of the DHS links (dhs, dhs_trdp, coce) come with their generations.
struct Config : dhs::LinkSections {
  korvane::logging::Config logging;
  ServiceConfig service;
  std::optional<korvane::chainmonitoring::Config> chain_monitoring;
  std::optional<korvane::metrics::Config> metrics;
  std::string out_endpoint;
  std::optional<TLSConfig> out_tls;
  OutboxConfig outbox;
};

using config::kMaxPeriodSeconds;

// The start-up checks, first finding wins: "service port required", "coce udp port required"
// (v1), "dhs tdrp udp port required" (v2); then every value the service cannot honour, named by
// its key: ports outside 1-65535 (service.port, and the UDP ports the generation uses:
// coce.port and dhs.port for v1, dhs_trdp.port for v2; metrics.prometheus.port when Prometheus
// is enabled), listen addresses that are neither empty, an IP address nor a host name
// (service.address, and metrics.prometheus.address when Prometheus is enabled), and for v1 the
// two periods, which must lie in 1..kMaxPeriodSeconds. Two zeros
// keep their old meaning: dhs.port 0 (requests unconfigured; each one fails when sent) and
// metrics.prometheus.port 0 (the metrics library's "cannot configure metrics"). Then the
// reception of the generation's link (dhs_trdp.address and .interface for v2, coce.* for v1):
// addresses as udp::ParseReception takes them, an interface that exists. Last, the
// outbox: outbox.directory absolute when set, at most PATH_MAX bytes, and a place the outbox may
// own (ValidOutboxDirectory), outbox.max_bytes at least outbox::kMinMaxBytes,
// outbox.reopen_interval_in_seconds in 1..kMaxPeriodSeconds. The generation's checks are its
// row's (dhs/generations.hpp), the outbox's its output's row's (outputs.hpp).
Status Validate(const Config& config, DHSStatusVersion version);

using dhs::LinkReception;

// Reads the files out_tls names (http::CheckTLSFiles): a file that cannot be read, is not PEM, or
// a key that does not belong to the certificate fails, naming the key ("out_tls.cert_file ...").
// Gives what they hold; nothing without out_tls.
Result<http::TLSFiles> CheckTLS(const Config& config);

template <typename V>
void Describe(V& v, ServiceConfig& c) {
  v("port", c.port);
  v("address", c.address);
}
template <typename V>
void Describe(V& v, OutboxConfig& c) {
  v("directory", c.directory);
  v("max_bytes", c.max_bytes);
  v("reopen_interval_in_seconds", c.reopen_interval_in_seconds);
}
template <typename V>
void Describe(V& v, TLSConfig& c) {
  v("ca_file", c.ca_file);
  v("cert_file", c.cert_file);
  v("key_file", c.key_file);
  v("verify", c.verify);
}
template <typename V>
void Describe(V& v, Config& c) {
  v("logging", c.logging);
  v("service", c.service);
  v("chainmonitoring", c.chain_monitoring);
  v("metrics", c.metrics);
  dhs::DescribeLinks(v, c);
  v("out_endpoint", c.out_endpoint);
  v("out_tls", c.out_tls);
  v("outbox", c.outbox);
}

}  // namespace korvane::app

// Key names of the library sections, found by the loader through argument-dependent lookup.
namespace korvane::logging {
template <typename V>
void Describe(V& v, LogFile& f) {
  v("filename", f.filename);
  v("level_filter", f.level_filter);
  v("size_limit_in_mb", f.size_limit);
}
template <typename V>
void Describe(V& v, Config& c) {
  v("stdout_level", c.stdout_level);
  v("disable_stdout", c.disable_stdout);
  v("stdout_formatter", c.stdout_formatter);
  v("log_files", c.log_files);
}
}  // namespace korvane::logging

namespace korvane::chainmonitoring {
template <typename V>
void Describe(V& v, Config& c) {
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
void Describe(V& v, PrometheusConfig& c) {
  v("port", c.port);
  v("enabled", c.enabled);
  v("address", c.address);
}
template <typename V>
void Describe(V& v, Config& c) {
  v("chainmonitoring", c.chain_monitoring);
  v("prometheus", c.prometheus);
}
}  // namespace korvane::metrics
