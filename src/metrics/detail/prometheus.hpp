#pragma once

// The Prometheus back-end of the metrics facade: the service's collectors in a registry of their
// own, the build-info gauge and its worker, and the series each recording increments.
//
//   detail::PrometheusMetrics prom(PrometheusConfig{9464, true}, std::nullopt, 60s);
//   if (auto st = prom.RegisterCollectors(); !st) return;   // a name is taken
//   prom.RecordUDP("rx", "DHS", "10.0.0.5:17224", "MD0C_PD0C", "success");
// Only the metrics library (and its tests) include this header.
// Thread-safety: collectors are registered once before recording starts; recording and the
// series lookups may then run on any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/wait_group.hpp"
#include "common/worker_thread.hpp"
#include "metrics/config.hpp"
#include "metrics/detail/registry.hpp"

namespace korvane::metrics::detail {

// The two series of one HTTP send's label set.
struct HTTPSendSeries {
  prometheus::Counter* count = nullptr;
  prometheus::Histogram* duration = nullptr;
};

// The collectors of the Prometheus back-end, in one registry of their own that the process-wide
// registry serves while the facade is configured.
struct PrometheusCollectors {
  explicit PrometheusCollectors(bool with_build_info);
  // The names of the families below, in registration order.
  std::vector<std::string> Names() const;

  prometheus::Registry registry;
  LabelledFamily<prometheus::Counter> amqp_message_count;
  LabelledFamily<prometheus::Histogram> amqp_message_duration;
  LabelledFamily<prometheus::Counter> http_request_count;
  LabelledFamily<prometheus::Histogram> http_request_duration;
  LabelledFamily<prometheus::Counter> http_send_count;
  LabelledFamily<prometheus::Histogram> http_send_duration;
  LabelledFamily<prometheus::Counter> udp_send_count;
  LabelledFamily<prometheus::Counter> udp_receive_count;
  LabelledFamily<prometheus::Counter> udp_receive_dropped;
  LabelledFamily<prometheus::Gauge> train_mode;
  std::optional<LabelledFamily<prometheus::Gauge>> build_info;
};

class PrometheusMetrics {
 public:
  // Disabled with port 0 when `config` is absent.
  PrometheusMetrics(const std::optional<PrometheusConfig>& config,
                    std::optional<BuildInfoConfig> build, std::chrono::nanoseconds period);

  // Creates the collectors (build_info too when `build` is enabled) and registers them in the
  // process-wide registry; all or none.
  Status RegisterCollectors();
  // Takes the collectors out of the process-wide registry.
  void UnregisterCollectors();
  // Starts the build-info worker on `wg` when build_info was registered; it ends when `stop`
  // asks or this object goes.
  void InitBuildInfo(std::stop_token stop, WaitGroup& wg);

  void RecordUDP(std::string_view dir, std::string_view device, std::string_view address,
                 std::string_view frame_name, std::string_view result) const;
  void RecordHTTPSendRequest(std::string_view path, std::string_view host, std::string_view method,
                             std::string_view status_code,
                             std::chrono::steady_clock::time_point start_time,
                             std::chrono::steady_clock::time_point end_time) const;

  // The series these count, for a caller that keeps them; null for a direction other than
  // "rx" and "tx", or without collectors.
  prometheus::Counter* UDPSeries(std::string_view dir, std::string_view device,
                                 std::string_view address, std::string_view frame_name,
                                 std::string_view result) const;
  // The udp_receive_dropped_total series of a receiving socket; null without collectors.
  prometheus::Counter* UDPDroppedCounter(std::string_view device, std::string_view address,
                                         std::string_view frame_name) const;
  HTTPSendSeries HTTPSend(std::string_view path, std::string_view host, std::string_view method,
                          std::string_view status_code) const;

  bool enabled = false;
  std::int64_t port = 0;
  std::string listen_address;  // of the endpoint; empty: every interface
  std::optional<BuildInfoConfig> build;
  std::chrono::nanoseconds build_info_period;
  std::unique_ptr<PrometheusCollectors> collectors;  // once registered
  WorkerThread build_info_worker;  // last: joined before the collectors it sets go
};

// The build_info help text and label names, in label order.
extern const char* const kBuildInfoHelp;
const std::vector<std::string>& BuildInfoLabels();

}  // namespace korvane::metrics::detail
