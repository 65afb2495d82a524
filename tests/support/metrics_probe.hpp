#pragma once

// Reads counters back out of the Prometheus exposition text in tests.

#include <string>
#include <string_view>

#include "metrics/metrics.hpp"
#include "metrics/testing.hpp"

namespace korvane::testsupport {

// The value of the sample line "<name>{<labels>} <value>", or -1 when there is none.
inline double SampleValue(std::string_view name, std::string_view labels) {
  const std::string text = metrics::ExpositionText();
  const std::string head = std::string(name) + "{" + std::string(labels) + "} ";
  const auto pos = text.find(head);
  if (pos == std::string::npos) return -1;
  return std::stod(text.substr(pos + head.size()));
}

// Configures the facade with both back-ends (the Prometheus port is never served).
inline void ConfigureMetrics(WaitGroup& wg, std::stop_source& stop) {
  metrics::ResetForTesting();
  metrics::Config cfg;
  cfg.chain_monitoring = true;
  cfg.prometheus = metrics::PrometheusConfig{9, true};
  (void)metrics::Configure(stop.get_token(), wg, cfg, std::nullopt);
}

}  // namespace korvane::testsupport
