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

#include "chainmonitoring/metrics.hpp"
#include "chainmonitoring/prefix.hpp"
#include "common/error.hpp"
#include "common/wait_group.hpp"
#include "metrics/config.hpp"
#include "metrics/detail/prometheus.hpp"

namespace korvane::metrics::detail {

class ChainmonitoringMetrics {
 public:
  explicit ChainmonitoringMetrics(bool on) : enabled(on) {}

  void RecordUdp(chainmonitoring::Prefix prefix, std::string_view dir, std::string_view device,
                 std::string_view frame_name, std::string_view result) const;
  void RecordHttpSendRequest(chainmonitoring::Prefix prefix, std::string_view path,
                             std::string_view method, std::string_view status_code) const;

  // The rates these count, for a caller that keeps them; null when the store refuses the names
  // (or, for an HTTP send, when the path is empty).
  static std::shared_ptr<chainmonitoring::RateMetric> UdpRate(chainmonitoring::Prefix prefix,
                                                              std::string_view dir,
                                                              std::string_view device,
                                                              std::string_view frame_name,
                                                              std::string_view result);
  static std::shared_ptr<chainmonitoring::RateMetric> HttpSendRate(chainmonitoring::Prefix prefix,
                                                                   std::string_view path,
                                                                   std::string_view method,
                                                                   std::string_view status_code);

  const bool enabled;
};

// The two series of one HTTP send's label set.
struct HttpSendSeries {
  CounterChild* count = nullptr;
  HistogramChild* duration = nullptr;
};

class PrometheusMetrics {
 public:
  // Disabled with port 0 when `config` is absent.
  PrometheusMetrics(const std::optional<PrometheusConfig>& config,
                    std::optional<BuildInfoConfig> build, std::chrono::nanoseconds period);

  // Registers the collectors, build_info included when `build` is enabled; all or none.
  Status RegisterCollectors();
  // Starts the build-info worker on `wg` when build_info was registered.
  void InitBuildInfo(std::stop_token stop, WaitGroup& wg) const;

  void RecordUdp(std::string_view dir, std::string_view device, std::string_view address,
                 std::string_view frame_name, std::string_view result) const;
  void RecordHttpSendRequest(std::string_view path, std::string_view host, std::string_view method,
                             std::string_view status_code,
                             std::chrono::steady_clock::time_point start_time,
                             std::chrono::steady_clock::time_point end_time) const;

  // The series these count, for a caller that keeps them; null for a direction other than
  // "rx" and "tx".
  CounterChild* UdpCounter(std::string_view dir, std::string_view device, std::string_view address,
                           std::string_view frame_name, std::string_view result) const;
  HttpSendSeries HttpSend(std::string_view path, std::string_view host, std::string_view method,
                          std::string_view status_code) const;

  bool enabled = false;
  std::int64_t port = 0;
  std::optional<BuildInfoConfig> build;
  std::shared_ptr<CounterVec> amqp_message_count;
  std::shared_ptr<HistogramVec> amqp_message_duration;
  std::shared_ptr<CounterVec> http_request_count;
  std::shared_ptr<HistogramVec> http_request_duration;
  std::shared_ptr<CounterVec> http_send_count;
  std::shared_ptr<HistogramVec> http_send_duration;
  std::shared_ptr<CounterVec> udp_send_count;
  std::shared_ptr<CounterVec> udp_receive_count;
  std::shared_ptr<GaugeVec> train_mode;
  std::shared_ptr<GaugeVec> build_info;
  std::chrono::nanoseconds build_info_period;
};

struct State {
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
  void Reset();

  void RecordUdp(chainmonitoring::Prefix prefix, std::string_view dir, std::string_view device,
                 std::string_view address, std::string_view frame_name,
                 std::string_view result) const noexcept;
  void RecordHttpSendRequest(chainmonitoring::Prefix prefix, std::string_view path,
                             std::string_view host, std::string_view method,
                             std::string_view status_code,
                             std::chrono::steady_clock::time_point start_time,
                             std::chrono::steady_clock::time_point end_time) const noexcept;

 private:
  std::atomic<const State*> state_{nullptr};
};

Metrics& MetricsInstance();

// The build_info help text and label names, in label order.
extern const char* const kBuildInfoHelp;
const std::vector<std::string>& BuildInfoLabels();

}  // namespace korvane::metrics::detail
