// The Prometheus back-end: the service's collectors and the build-info gauge.

#include "metrics/detail/prometheus.hpp"

#include <condition_variable>
#include <mutex>

#include "metrics/detail/facade.hpp"

namespace korvane::metrics::detail {

const char* const BuildInfoHelp =
    "A metric with a constant '1' value labeled by the application name, version, toolchain, "
    "build date and start time; the standard build information of an application.";

const std::vector<std::string>& BuildInfoLabels() {
  static const std::vector<std::string> labels = {"application_name", "version",
                                                  "toolchain_version", "build_date", "start_time"};
  return labels;
}

PrometheusMetrics::PrometheusMetrics(const std::optional<PrometheusConfig>& config,
                                     std::optional<BuildInfoConfig> buildConfig,
                                     std::chrono::nanoseconds period)
    : enabled(config && config->Enabled),
      port(config ? config->Port : 0),
      build(std::move(buildConfig)),
      buildInfoPeriod(period) {}

namespace {

template <typename V>
std::shared_ptr<V> take(Result<std::shared_ptr<V>> made, std::vector<Error>& errors,
                        std::vector<std::shared_ptr<Collector>>& batch) {
  if (!made) {
    errors.push_back(made.error());
    return nullptr;
  }
  batch.push_back(*made);
  return *made;
}

}  // namespace

Status PrometheusMetrics::registerCollectors() {
  std::vector<Error> errors;
  std::vector<std::shared_ptr<Collector>> batch;
  const std::vector<std::string> amqpLabels = {"topic", "message_type", "result", "direction"};
  const std::vector<std::string> requestLabels = {"path", "method", "request_source", "status"};
  const std::vector<std::string> sendLabels = {"path", "host", "method", "status"};
  const std::vector<std::string> udpLabels = {"device", "address", "frame_name", "result"};

  amqpMessageCount =
      take(MakeCounterVec("amqp_messages_total", "The total number of AMQP messages.", amqpLabels),
           errors, batch);
  amqpMessageDuration = take(MakeHistogramVec("amqp_duration_time_seconds",
                                              "Duration of AMQP message processing and sending.",
                                              amqpLabels, DefaultBuckets()),
                             errors, batch);
  httpRequestCount = take(
      MakeCounterVec("http_requests_total", "The total number of HTTP requests.", requestLabels),
      errors, batch);
  httpRequestDuration =
      take(MakeHistogramVec("http_response_time_seconds", "Duration of HTTP requests.",
                            requestLabels, DefaultBuckets()),
           errors, batch);
  httpSendCount =
      take(MakeCounterVec("http_send_count", "The total number of HTTP request sends.", sendLabels),
           errors, batch);
  httpSendDuration =
      take(MakeHistogramVec("http_send_time_seconds", "Duration of HTTP request sends.", sendLabels,
                            DefaultBuckets()),
           errors, batch);
  udpSendCount =
      take(MakeCounterVec("udp_send_count",
                          "The total number of udp frames sent from a specific source.", udpLabels),
           errors, batch);
  udpReceiveCount = take(
      MakeCounterVec("udp_receive_count",
                     "The total number of udp frames received from a specific source.", udpLabels),
      errors, batch);
  trainMode =
      take(MakeGaugeVec("trainmode", "Operational mode of the train.", {"source", "trainmode"}),
           errors, batch);
  if (build && build->Enabled) {
    buildInfo = take(MakeGaugeVec("build_info", BuildInfoHelp, BuildInfoLabels()), errors, batch);
  }
  if (!errors.empty()) return fail(Error::join(errors));
  return Registry::Default().Register(batch);
}

void PrometheusMetrics::initBuildInfo(std::stop_token stop, WaitGroup& wg) const {
  if (!buildInfo || !build || !build->Enabled) return;
  const auto deadline = std::chrono::steady_clock::now() + buildInfoPeriod;
  wg.go([gauge = buildInfo, info = *build, deadline, stop = std::move(stop)] {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_until(lock, stop, deadline, [] { return false; });
    if (stop.stop_requested()) return;
    const std::string startTime = FormatRFC3339(info.StartTime, info.StartTimeUTCOffset);
    const std::string toolchain = ToolchainVersion();
    if (auto* g = gauge->With({info.AppName, info.Version, toolchain, info.BuildDate, startTime})) {
      g->Set(1);
    }
  });
}

void PrometheusMetrics::recordUDP(std::string_view dir, std::string_view device,
                                  std::string_view address, std::string_view frameName,
                                  std::string_view result) const {
  CounterVec* vec = nullptr;
  if (dir == "rx") {
    vec = udpReceiveCount.get();
  } else if (dir == "tx") {
    vec = udpSendCount.get();
  }
  if (vec == nullptr) return;
  if (auto* c = vec->With({device, address, frameName, result})) c->Inc();
}

void PrometheusMetrics::recordHTTPSendRequest(
    std::string_view path, std::string_view host, std::string_view method,
    std::string_view statusCode, std::chrono::steady_clock::time_point startTime) const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  if (auto* c = httpSendCount->With({path, host, method, statusCode})) c->Inc();
  if (auto* h = httpSendDuration->With({path, host, method, statusCode})) h->Observe(seconds);
}

}  // namespace korvane::metrics::detail
