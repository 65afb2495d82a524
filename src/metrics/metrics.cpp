#include "metrics/metrics.hpp"

#include <climits>
#include <mutex>
#include <vector>

#include "http/server.hpp"
#include "metrics/detail/facade.hpp"
#include "metrics/detail/prometheus.hpp"

namespace korvane::metrics {

const Error ErrAlreadyConfigured("metrics already configured");

namespace detail {

Metrics& metricsInstance() {
  // Never destroyed: workers may still count while static objects are torn down at exit.
  static Metrics* const instance = new Metrics();
  return *instance;
}

namespace {
// States replaced by a test reset stay alive: a recording thread may still be reading one.
std::mutex retiredLock;
std::vector<std::unique_ptr<State>>& retired() {
  static auto* const states = new std::vector<std::unique_ptr<State>>();
  return *states;
}
}  // namespace

void Metrics::publish(std::unique_ptr<State> state) {
  state_.store(state.release(), std::memory_order_release);
}

void Metrics::reset() {
  const State* old = state_.exchange(nullptr, std::memory_order_acq_rel);
  if (old == nullptr) return;
  std::lock_guard lock(retiredLock);
  retired().emplace_back(const_cast<State*>(old));
}

void Metrics::recordUDP(chainmonitoring::Prefix prefix, std::string_view dir,
                        std::string_view device, std::string_view address,
                        std::string_view frameName, std::string_view result) const noexcept {
  const State* s = state();
  if (s == nullptr) return;
  try {
    if (s->cm.enabled) s->cm.recordUDP(prefix, dir, device, frameName, result);
  } catch (...) {  // out of memory: this one count is lost
  }
  try {
    if (s->prom.enabled) s->prom.recordUDP(dir, device, address, frameName, result);
  } catch (...) {
  }
}

void Metrics::recordHTTPSendRequest(
    chainmonitoring::Prefix prefix, std::string_view path, std::string_view host,
    std::string_view method, std::string_view statusCode,
    std::chrono::steady_clock::time_point startTime) const noexcept {
  const State* s = state();
  if (s == nullptr) return;
  try {
    if (s->cm.enabled && !path.empty())
      s->cm.recordHTTPSendRequest(prefix, path, method, statusCode);
  } catch (...) {
  }
  try {
    if (s->prom.enabled) s->prom.recordHTTPSendRequest(path, host, method, statusCode, startTime);
  } catch (...) {
  }
}

}  // namespace detail

Status Configure(std::stop_token stop, WaitGroup& wg, const std::optional<Config>& config,
                 const std::optional<BuildInfoConfig>& buildInfo, const Options& options) {
  if (auto st = Validate(config); !st) return st;
  auto& instance = detail::metricsInstance();
  if (instance.state() != nullptr) return fail(ErrAlreadyConfigured);

  auto state = std::make_unique<detail::State>(detail::State{
      .config = *config,
      .buildInfo = buildInfo,
      .cm = detail::ChainmonitoringMetrics(config->ChainMonitoring),
      .prom = detail::PrometheusMetrics(config->Prometheus, buildInfo, options.BuildInfoPeriod),
  });
  if (state->prom.enabled) {
    if (auto st = state->prom.registerCollectors(); !st) return st;
    state->prom.initBuildInfo(std::move(stop), wg);
  }
  instance.publish(std::move(state));
  return {};
}

bool IsConfigured() noexcept { return detail::metricsInstance().state() != nullptr; }

void RecordUDPMetrics(chainmonitoring::Prefix prefix, Direction dir, std::string_view device,
                      std::string_view address, std::string_view frameName,
                      std::string_view result) noexcept {
  detail::metricsInstance().recordUDP(prefix, dir, device, address, frameName, result);
}

std::string ExpositionText() { return detail::Registry::Default().Expose(); }

http::Router MetricsRouter() {
  http::Router router;
  router.handle("/metrics", [](http::Request&) {
    return http::Response::text(200, ExpositionText(), std::string(ExpositionContentType));
  });
  return router;
}

std::function<void()> ServeMetrics(WaitGroup& wg) {
  const detail::State* s = detail::metricsInstance().state();
  if (s == nullptr || !s->prom.enabled || s->prom.port == 0) return [] {};
  // A port beyond int is as unusable as one beyond 65535; the server reports both.
  const std::int64_t port = s->prom.port;
  const int serverPort = port < INT_MIN || port > INT_MAX ? -1 : static_cast<int>(port);
  return http::start_server(wg, "", serverPort, MetricsRouter().handler());
}

void ResetForTesting() {
  detail::metricsInstance().reset();
  detail::Registry::Default().ResetToDefault();
}

}  // namespace korvane::metrics
