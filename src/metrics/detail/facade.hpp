#pragma once

// The facade's process-wide state over its two back-ends (detail/chainmonitoring.hpp,
// detail/prometheus.hpp).
// Thread-safety: a State is built completely, published once and then only read; the recording
// operations may run on any thread. A State is never destroyed (a test reset retires it), so
// what handles keep pointing into it stays valid.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "chainmonitoring/prefix.hpp"
#include "metrics/config.hpp"
#include "metrics/detail/chainmonitoring.hpp"
#include "metrics/detail/prometheus.hpp"

namespace korvane::metrics::detail {

struct State {
  State(Config c, std::optional<BuildInfoConfig> b, std::chrono::nanoseconds build_info_period)
      : config(c),
        build_info(std::move(b)),
        cm(config.chain_monitoring),
        prom(config.prometheus, build_info, build_info_period) {}

  Config config;
  std::optional<BuildInfoConfig> build_info;
  ChainmonitoringMetrics cm;
  PrometheusMetrics prom;
};

class Metrics {
 public:
  // The published state; null until Configure has succeeded.
  const State* Current() const noexcept { return state_.load(std::memory_order_acquire); }
  void Publish(std::unique_ptr<State> state);
  // Unpublishes the state and retires it: it stays alive, since handles may still use it; its
  // worker is stopped and joined.
  void Reset();
  // Stops and joins the published state's worker (the state itself is never destroyed).
  void StopWorkers() noexcept;

  void RecordUDP(chainmonitoring::Prefix prefix, std::string_view dir, std::string_view device,
                 std::string_view address, std::string_view frame_name,
                 std::string_view result) const noexcept;
  void RecordHTTPSendRequest(chainmonitoring::Prefix prefix, std::string_view path,
                             std::string_view host, std::string_view method,
                             std::string_view status_code,
                             std::chrono::steady_clock::time_point start_time,
                             std::chrono::steady_clock::time_point end_time) const noexcept;

 private:
  std::atomic<State*> state_{nullptr};
};

Metrics& MetricsInstance();

}  // namespace korvane::metrics::detail
