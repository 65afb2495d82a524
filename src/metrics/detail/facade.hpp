#pragma once

// The facade's process-wide state and its two back-ends.
// Thread-safety: a State is built completely, published once and then only read; the recording
// operations may run on any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "chainmonitoring/prefix.hpp"
#include "common/error.hpp"
#include "common/wait_group.hpp"
#include "metrics/config.hpp"
#include "metrics/detail/prometheus.hpp"

namespace korvane::metrics::detail {

class ChainmonitoringMetrics {
 public:
  explicit ChainmonitoringMetrics(bool on) : enabled(on) {}

  void recordUDP(chainmonitoring::Prefix prefix, std::string_view dir, std::string_view device,
                 std::string_view frameName, std::string_view result) const;
  void recordHTTPSendRequest(chainmonitoring::Prefix prefix, std::string_view path,
                             std::string_view method, std::string_view statusCode) const;

  const bool enabled;
};

class PrometheusMetrics {
 public:
  // Disabled with port 0 when `config` is absent.
  PrometheusMetrics(const std::optional<PrometheusConfig>& config,
                    std::optional<BuildInfoConfig> build, std::chrono::nanoseconds period);

  // Registers the collectors, build_info included when `build` is enabled; all or none.
  Status registerCollectors();
  // Starts the build-info worker on `wg` when build_info was registered.
  void initBuildInfo(std::stop_token stop, WaitGroup& wg) const;

  void recordUDP(std::string_view dir, std::string_view device, std::string_view address,
                 std::string_view frameName, std::string_view result) const;
  void recordHTTPSendRequest(std::string_view path, std::string_view host, std::string_view method,
                             std::string_view statusCode,
                             std::chrono::steady_clock::time_point startTime) const;

  bool enabled = false;
  std::int64_t port = 0;
  std::optional<BuildInfoConfig> build;
  std::shared_ptr<CounterVec> amqpMessageCount;
  std::shared_ptr<HistogramVec> amqpMessageDuration;
  std::shared_ptr<CounterVec> httpRequestCount;
  std::shared_ptr<HistogramVec> httpRequestDuration;
  std::shared_ptr<CounterVec> httpSendCount;
  std::shared_ptr<HistogramVec> httpSendDuration;
  std::shared_ptr<CounterVec> udpSendCount;
  std::shared_ptr<CounterVec> udpReceiveCount;
  std::shared_ptr<GaugeVec> trainMode;
  std::shared_ptr<GaugeVec> buildInfo;
  std::chrono::nanoseconds buildInfoPeriod;
};

struct State {
  Config config;
  std::optional<BuildInfoConfig> buildInfo;
  ChainmonitoringMetrics cm;
  PrometheusMetrics prom;
};

class Metrics {
 public:
  // The published state; null until Configure has succeeded.
  const State* state() const noexcept { return state_.load(std::memory_order_acquire); }
  void publish(std::unique_ptr<State> state);
  void reset();

  void recordUDP(chainmonitoring::Prefix prefix, std::string_view dir, std::string_view device,
                 std::string_view address, std::string_view frameName,
                 std::string_view result) const noexcept;
  void recordHTTPSendRequest(chainmonitoring::Prefix prefix, std::string_view path,
                             std::string_view host, std::string_view method,
                             std::string_view statusCode,
                             std::chrono::steady_clock::time_point startTime) const noexcept;

 private:
  std::atomic<const State*> state_{nullptr};
};

Metrics& metricsInstance();

// The build_info help text and label names, in label order.
extern const char* const BuildInfoHelp;
const std::vector<std::string>& BuildInfoLabels();

}  // namespace korvane::metrics::detail
