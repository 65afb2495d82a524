// The Prometheus back-end: the service's collectors and the build-info gauge.

#include "metrics/detail/prometheus.hpp"

#include <condition_variable>
#include <mutex>

#include "common/clock.hpp"
#include "metrics/detail/facade.hpp"

namespace korvane::metrics::detail {

// Builds the service's Prometheus collectors, registers them as one batch, and records UDP traffic
// and outgoing HTTP requests into them. The constructor only takes over settings;
// RegisterCollectors has to succeed before HTTP sends are recorded, because it fills the shared
// collector pointers that the recording methods use. InitBuildInfo depends on the same call for
// its gauge, which a worker sets after a delay. Label values travel by position, so the argument
// order of each With call must match the label list its collector was made with.
const char* const kBuildInfoHelp =
    "A metric with a constant '1' value labeled by the application name, version, toolchain, "
    "build date and start time; the standard build information of an application.";

// InitBuildInfo passes its values to With in exactly this order, so a change here needs the same
// change there. The static list is built once and the reference stays good after return.
const std::vector<std::string>& BuildInfoLabels() {
  static const std::vector<std::string> kLabels = {"application_name", "version",
                                                   "toolchain_version", "build_date", "start_time"};
  return kLabels;
}

// A missing config counts as disabled, with port 0.
PrometheusMetrics::PrometheusMetrics(const std::optional<PrometheusConfig>& config,
                                     std::optional<BuildInfoConfig> build_config,
                                     std::chrono::nanoseconds period)
    : enabled(config && config->enabled),
      port(config ? config->port : 0),
      build(std::move(build_config)),
      build_info_period(period) {}

namespace {

// Unwraps one newly made collector. A failure is added to `errors` and yields null instead of
// stopping, so the caller can go on and report every bad definition in one go.
template <typename V>
std::shared_ptr<V> Take(Result<std::shared_ptr<V>> made, std::vector<Error>& errors,
                        std::vector<std::shared_ptr<Collector>>& batch) {
  if (!made) {
    errors.push_back(made.error());
    return nullptr;
  }
  // The batch shares ownership with the returned pointer: the collector that gets registered is
  // the same object the member records into.
  batch.push_back(*made);
  return *made;
}

}  // namespace

// Nothing reaches the registry unless every collector could be made. After a failure, members
// whose own creation worked are still set, so a non-null member does not prove that it is being
// served.
Status PrometheusMetrics::RegisterCollectors() {
  std::vector<Error> errors;
  std::vector<std::shared_ptr<Collector>> batch;
  // The order in these lists is binding: HttpSend passes path, host, method, status and UdpCounter
  // passes device, address, frame_name, result. Swapping two names here would file values under
  // the wrong label with no error.
  const std::vector<std::string> amqp_labels = {"topic", "message_type", "result", "direction"};
  const std::vector<std::string> request_labels = {"path", "method", "request_source", "status"};
  const std::vector<std::string> send_labels = {"path", "host", "method", "status"};
  const std::vector<std::string> udp_labels = {"device", "address", "frame_name", "result"};

  amqp_message_count =
      Take(MakeCounterVec("amqp_messages_total", "The total number of AMQP messages.", amqp_labels),
           errors, batch);
  amqp_message_duration = Take(MakeHistogramVec("amqp_duration_time_seconds",
                                                "Duration of AMQP message processing and sending.",
                                                amqp_labels, DefaultBuckets()),
                               errors, batch);
  http_request_count = Take(
      MakeCounterVec("http_requests_total", "The total number of HTTP requests.", request_labels),
      errors, batch);
  http_request_duration =
      Take(MakeHistogramVec("http_response_time_seconds", "Duration of HTTP requests.",
                            request_labels, DefaultBuckets()),
           errors, batch);
  http_send_count = Take(
      MakeCounterVec("http_send_count", "The total number of HTTP request sends.", send_labels),
      errors, batch);
  http_send_duration =
      Take(MakeHistogramVec("http_send_time_seconds", "Duration of HTTP request sends.",
                            send_labels, DefaultBuckets()),
           errors, batch);
  udp_send_count = Take(
      MakeCounterVec("udp_send_count",
                     "The total number of udp frames sent from a specific source.", udp_labels),
      errors, batch);
  udp_receive_count = Take(
      MakeCounterVec("udp_receive_count",
                     "The total number of udp frames received from a specific source.", udp_labels),
      errors, batch);
  train_mode =
      Take(MakeGaugeVec("trainmode", "Operational mode of the train.", {"source", "trainmode"}),
           errors, batch);
  // Skipping this leaves `build_info` unset, which InitBuildInfo takes as a reason to do nothing.
  if (build && build->enabled) {
    build_info = Take(MakeGaugeVec("build_info", kBuildInfoHelp, BuildInfoLabels()), errors, batch);
  }
  if (!errors.empty()) return Fail(Error::Join(errors));
  return Registry::Default().Register(batch);
}

// Call after RegisterCollectors, or there is no gauge to set and no worker starts. The worker
// captures copies of the gauge pointer and the build config rather than `this`, so it does not
// depend on this object while it waits.
void PrometheusMetrics::InitBuildInfo(std::stop_token stop, WaitGroup& wg) const {
  if (!build_info || !build || !build->enabled) return;
  // Fixed before the worker starts, so a slow thread start does not lengthen the delay.
  const auto deadline = std::chrono::steady_clock::now() + build_info_period;
  wg.Go([gauge = build_info, info = *build, deadline, stop = std::move(stop)] {
    // A false result ends the worker before it has created a series.
    if (!SleepUntil(deadline, stop)) return;
    const std::string start_time = FormatRFC3339(info.start_time, info.start_time_utc_offset);
    const std::string toolchain = ToolchainVersion();
    if (auto* g =
            gauge->With({info.app_name, info.version, toolchain, info.build_date, start_time})) {
      // The information is in the labels; the value is a constant 1.
      g->Set(1);
    }
  });
}

// Matches `dir` exactly: "rx" picks the receive counter, "tx" the send counter. Anything else,
// "RX" included, gives null, as does a collector that was never made, so callers must check the
// result.
CounterChild* PrometheusMetrics::UdpCounter(std::string_view dir, std::string_view device,
                                            std::string_view address, std::string_view frame_name,
                                            std::string_view result) const {
  CounterVec* vec = nullptr;
  if (dir == "rx") {
    vec = udp_receive_count.get();
  } else if (dir == "tx") {
    vec = udp_send_count.get();
  }
  if (vec == nullptr) return nullptr;
  return vec->With({device, address, frame_name, result});
}

void PrometheusMetrics::RecordUdp(std::string_view dir, std::string_view device,
                                  std::string_view address, std::string_view frame_name,
                                  std::string_view result) const {
  if (auto* c = UdpCounter(dir, device, address, frame_name, result)) c->Inc();
}

// Looks up both series under the same label values. The collectors are dereferenced unchecked, so
// RegisterCollectors must have succeeded first; either returned pointer may still be null.
HttpSendSeries PrometheusMetrics::HttpSend(std::string_view path, std::string_view host,
                                           std::string_view method,
                                           std::string_view status_code) const {
  return {.count = http_send_count->With({path, host, method, status_code}),
          .duration = http_send_duration->With({path, host, method, status_code})};
}

void PrometheusMetrics::RecordHttpSendRequest(
    std::string_view path, std::string_view host, std::string_view method,
    std::string_view status_code, std::chrono::steady_clock::time_point start_time,
    std::chrono::steady_clock::time_point end_time) const {
  // The histogram is in seconds with fractions: a request of 250 ms is observed as 0.25.
  const double seconds = std::chrono::duration<double>(end_time - start_time).count();
  const HttpSendSeries series = HttpSend(path, host, method, status_code);
  // Tested one by one, so a missing count series does not suppress the duration, or the other way
  // round.
  if (series.count) series.count->Inc();
  if (series.duration) series.duration->Observe(seconds);
}

}  // namespace korvane::metrics::detail
