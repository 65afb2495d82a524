/*
 * Owns the service's metric families and turns recordings into series. RegisterCollectors builds
 * the whole set and publishes it in the process-wide registry; until that succeeds `collectors` is
 * null, the lookups return null and the Record functions do nothing. After that a lookup picks a
 * family and asks it for the series of the given label values, and the Record functions are a
 * lookup followed by an update. InitBuildInfo depends on the same set, so it has to be called
 * after registration.
 */
#include "metrics/detail/prometheus.hpp"

#include "common/clock.hpp"
#include "common/thread_name.hpp"

namespace korvane::metrics::detail {

const char* const kBuildInfoHelp =
    "A metric with a constant '1' value labeled by the application name, version, toolchain, "
    "build date and start time; the standard build information of an application.";

// A function-local static is built on first use, so other source files can call this during their
// own static initialisation.
const std::vector<std::string>& BuildInfoLabels() {
  static const std::vector<std::string> kLabels = {"application_name", "version",
                                                   "toolchain_version", "build_date", "start_time"};
  return kLabels;
}

namespace {

// Label values are passed to With by position, so the order in these lists is a contract with the
// calls below: kUDPLabels matches {device, address, frame_name, result} in UDPSeries. Swapping two
// names here would file values under the wrong label without any error.
const std::vector<std::string> kAmqpLabels = {"topic", "message_type", "result", "direction"};
const std::vector<std::string> kRequestLabels = {"path", "method", "request_source", "status"};
const std::vector<std::string> kSendLabels = {"path", "host", "method", "status"};
const std::vector<std::string> kUDPLabels = {"device", "address", "frame_name", "result"};
const std::vector<std::string> kUDPDroppedLabels = {"device", "address", "frame_name"};

}  // namespace

// The initialisers use `registry`, which works because it is declared before the families in the
// struct and members are built in declaration order. Each family is created inside that registry
// and then wrapped with its label names.
PrometheusCollectors::PrometheusCollectors(bool with_build_info)
    : amqp_message_count(
          AddCounterFamily(registry, "amqp_messages_total", "The total number of AMQP messages."),
          kAmqpLabels),
      amqp_message_duration(AddHistogramFamily(registry, "amqp_duration_time_seconds",
                                               "Duration of AMQP message processing and sending."),
                            kAmqpLabels, DefaultBuckets()),
      http_request_count(
          AddCounterFamily(registry, "http_requests_total", "The total number of HTTP requests."),
          kRequestLabels),
      http_request_duration(
          AddHistogramFamily(registry, "http_response_time_seconds", "Duration of HTTP requests."),
          kRequestLabels, DefaultBuckets()),
      http_send_count(
          AddCounterFamily(registry, "http_send_count", "The total number of HTTP request sends."),
          kSendLabels),
      http_send_duration(
          AddHistogramFamily(registry, "http_send_time_seconds", "Duration of HTTP request sends."),
          kSendLabels, DefaultBuckets()),
      udp_send_count(
          AddCounterFamily(registry, "udp_send_count",
                           "The total number of udp frames sent from a specific source."),
          kUDPLabels),
      udp_receive_count(
          AddCounterFamily(registry, "udp_receive_count",
                           "The total number of udp frames received from a specific source."),
          kUDPLabels),
      udp_receive_dropped(
          AddCounterFamily(registry, "udp_receive_dropped_total",
                           "The total number of udp frames the kernel dropped on a receiving "
                           "socket because its receive buffer was full."),
          kUDPDroppedLabels),
      train_mode(AddGaugeFamily(registry, "trainmode", "Operational mode of the train."),
                 {"source", "trainmode"}) {
  // Left empty otherwise, so that neither the family nor its name exists; Names and InitBuildInfo
  // test the optional.
  if (with_build_info) {
    build_info.emplace(AddGaugeFamily(registry, "build_info", kBuildInfoHelp), BuildInfoLabels());
  }
}

// This list is what gets reserved in the process-wide registry. A family added to the struct but
// not here would still be served, without protection against a second family of the same name.
std::vector<std::string> PrometheusCollectors::Names() const {
  std::vector<std::string> names;
  for (const std::string* name :
       {&amqp_message_count.Name(), &amqp_message_duration.Name(), &http_request_count.Name(),
        &http_request_duration.Name(), &http_send_count.Name(), &http_send_duration.Name(),
        &udp_send_count.Name(), &udp_receive_count.Name(), &udp_receive_dropped.Name(),
        &train_mode.Name()}) {
    names.push_back(*name);
  }
  if (build_info) names.push_back(build_info->Name());
  return names;
}

// The port and address are copied even from a config that is switched off: port 9464 with enabled
// false gives `enabled` false and `port` 9464. Callers have to look at `enabled`, not at the port.
PrometheusMetrics::PrometheusMetrics(const std::optional<PrometheusConfig>& config,
                                     std::optional<BuildInfoConfig> build_config,
                                     std::chrono::nanoseconds period)
    : enabled(config && config->enabled),
      port(config ? config->port : 0),
      listen_address(config ? config->address : std::string()),
      build(std::move(build_config)),
      build_info_period(period) {}

Status PrometheusMetrics::RegisterCollectors() {
  auto made = std::make_unique<PrometheusCollectors>(build && build->enabled);
  // Registered before being stored, so a taken name leaves `collectors` as it was and the new set
  // is dropped. A second call while the first set is registered fails this way and keeps the first
  // set.
  if (auto st = Registry::Default().Register(made->Names(), made->registry); !st) return st;
  // Moving the unique_ptr does not move the object it points to, so the registry address handed
  // over above stays valid.
  collectors = std::move(made);
  return {};
}

// Ends the serving only. The collectors stay allocated, so series pointers held by callers and the
// worker's gauge remain usable. The process-wide registry holds a bare pointer to them, so this
// must run before the object is destroyed.
void PrometheusMetrics::UnregisterCollectors() {
  if (collectors) Registry::Default().Unregister(collectors->registry);
}

void PrometheusMetrics::InitBuildInfo(std::stop_token stop, WaitGroup& wg) {
  if (!collectors || !collectors->build_info || !build || !build->enabled) return;
  // The worker keeps this bare pointer into `collectors`, which must therefore stay in place until
  // the worker is joined; the member order in the class sees to that on destruction.
  LabelledFamily<prometheus::Gauge>* gauge = &*collectors->build_info;
  // Fixed before the thread starts, so a slow start does not lengthen the wait: with a period of
  // 60 s the series is set 60 s after this call.
  const auto deadline = std::chrono::steady_clock::now() + build_info_period;
  // `info` is a copy, so the worker does not read `build` while it runs.
  build_info_worker.Start(
      std::move(stop), wg, [gauge, info = *build, deadline](const std::stop_token& token) {
        SetCurrentThreadName("build-info");
        // A false result ends the worker without setting the series.
        if (!SleepUntil(deadline, token)) return;
        const std::string start_time = FormatRFC3339(info.start_time, info.start_time_utc_offset);
        const std::string toolchain = ToolchainVersion();
        if (auto* g = gauge->With(
                {info.app_name, info.version, toolchain, info.build_date, start_time})) {
          // Set once and not repeated; the information is in the labels and the value stays 1.
          g->Set(1);
        }
      });
}

// The direction selects the family and is not itself a label. Any word other than "rx" or "tx"
// yields null, which RecordUDP treats as nothing to count.
prometheus::Counter* PrometheusMetrics::UDPSeries(std::string_view dir, std::string_view device,
                                                  std::string_view address,
                                                  std::string_view frame_name,
                                                  std::string_view result) const {
  if (!collectors) return nullptr;
  LabelledFamily<prometheus::Counter>* family = nullptr;
  if (dir == "rx") {
    family = &collectors->udp_receive_count;
  } else if (dir == "tx") {
    family = &collectors->udp_send_count;
  }
  if (family == nullptr) return nullptr;
  return family->With({device, address, frame_name, result});
}

prometheus::Counter* PrometheusMetrics::UDPDroppedCounter(std::string_view device,
                                                          std::string_view address,
                                                          std::string_view frame_name) const {
  if (!collectors) return nullptr;
  return collectors->udp_receive_dropped.With({device, address, frame_name});
}

// Looks the series up on every call; a caller with a fixed label set can keep the pointer from
// UDPSeries and increment that.
void PrometheusMetrics::RecordUDP(std::string_view dir, std::string_view device,
                                  std::string_view address, std::string_view frame_name,
                                  std::string_view result) const {
  if (auto* c = UDPSeries(dir, device, address, frame_name, result)) c->Increment();
}

// Both series get the same label values, so a count and its durations can be matched. Without
// collectors both pointers are null.
HTTPSendSeries PrometheusMetrics::HTTPSend(std::string_view path, std::string_view host,
                                           std::string_view method,
                                           std::string_view status_code) const {
  if (!collectors) return {};
  return {.count = collectors->http_send_count.With({path, host, method, status_code}),
          .duration = collectors->http_send_duration.With({path, host, method, status_code})};
}

void PrometheusMetrics::RecordHTTPSendRequest(
    std::string_view path, std::string_view host, std::string_view method,
    std::string_view status_code, std::chrono::steady_clock::time_point start_time,
    std::chrono::steady_clock::time_point end_time) const {
  // Prometheus durations are in seconds, as a fraction: 250 ms is observed as 0.25.
  const double seconds = std::chrono::duration<double>(end_time - start_time).count();
  const HTTPSendSeries series = HTTPSend(path, host, method, status_code);
  // Each pointer is tested by itself, since the two lookups are separate and either may give null.
  if (series.count) series.count->Increment();
  if (series.duration) series.duration->Observe(seconds);
}

}  // namespace korvane::metrics::detail
