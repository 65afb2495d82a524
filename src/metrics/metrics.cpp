/*
 * Keeps one process-wide State behind an atomic pointer and counts each event through it in up to
 * two back-ends. Configure validates, builds and registers a State and publishes it last;
 * recordings fetch the pointer once, do nothing while it is null and otherwise work on that
 * snapshot. UDPCounter adds a cache of the rate and counter it looked up, keyed by the State they
 * came from, so a new State leads to a new look-up. Reset retires a State instead of freeing it,
 * which keeps snapshots and cached entries valid.
 */
#include "metrics/metrics.hpp"

#include <atomic>
#include <climits>
#include <mutex>
#include <vector>

#include "http/server.hpp"
#include "metrics/detail/facade.hpp"
#include "metrics/detail/registry.hpp"

namespace korvane::metrics {

const Error kErrAlreadyConfigured("metrics already configured");

namespace detail {

Metrics& MetricsInstance() {
  // Never destroyed: workers may still count while static objects are torn down at exit.
  static Metrics* const kInstance = new Metrics();
  return *kInstance;
}

namespace {
// States replaced by a test reset stay alive: a recording thread may still be reading one.
std::mutex retired_lock;
// The caller must hold retired_lock. The vector is itself never destroyed, so retired states also
// survive the teardown of static objects.
std::vector<std::unique_ptr<State>>& Retired() {
  static auto* const kStates = new std::vector<std::unique_ptr<State>>();
  return *kStates;
}
}  // namespace

// Takes over ownership through the raw pointer and expects none to be published yet, as the store
// does not free an earlier one. The release order makes the finished State visible to a thread
// that loads the pointer with acquire.
void Metrics::Publish(std::unique_ptr<State> state) {
  state_.store(state.release(), std::memory_order_release);
}

void Metrics::Reset() {
  // The pointer is taken out first, so recordings that start from here on find null while the old
  // State is being shut down.
  State* old = state_.exchange(nullptr, std::memory_order_acq_rel);
  if (old == nullptr) return;
  old->prom.UnregisterCollectors();
  old->prom.build_info_worker.Stop();
  std::lock_guard lock(retired_lock);
  Retired().emplace_back(old);
}

// The State stays published, so recordings continue to count after the worker has stopped.
void Metrics::StopWorkers() noexcept {
  if (State* s = state_.load(std::memory_order_acquire); s != nullptr) {
    s->prom.build_info_worker.Stop();
  }
}

// Each back-end has its own try block, so a failure in one does not cost the other its count. The
// address goes to Prometheus only.
void Metrics::RecordUDP(chainmonitoring::Prefix prefix, std::string_view dir,
                        std::string_view device, std::string_view address,
                        std::string_view frame_name, std::string_view result) const noexcept {
  const State* s = Current();
  if (s == nullptr) return;
  try {
    if (s->cm.enabled) s->cm.RecordUDP(prefix, dir, device, frame_name, result);
  } catch (...) {  // out of memory: this one count is lost
  }
  try {
    if (s->prom.enabled) s->prom.RecordUDP(dir, device, address, frame_name, result);
  } catch (...) {
  }
}

void Metrics::RecordHTTPSendRequest(chainmonitoring::Prefix prefix, std::string_view path,
                                    std::string_view host, std::string_view method,
                                    std::string_view status_code,
                                    std::chrono::steady_clock::time_point start_time,
                                    std::chrono::steady_clock::time_point end_time) const noexcept {
  const State* s = Current();
  if (s == nullptr) return;
  try {
    // A request without a path is left out of chain monitoring but still counted in Prometheus.
    if (s->cm.enabled && !path.empty())
      s->cm.RecordHTTPSendRequest(prefix, path, method, status_code);
  } catch (...) {
  }
  try {
    if (s->prom.enabled) {
      s->prom.RecordHTTPSendRequest(path, host, method, status_code, start_time, end_time);
    }
  } catch (...) {
  }
}

}  // namespace detail

Status Configure(std::stop_token stop, WaitGroup& wg, const std::optional<Config>& config,
                 const std::optional<BuildInfoConfig>& build_info, const Options& options) {
  // Must come first: config is dereferenced below, and validation is what turns away an empty one.
  if (auto st = Validate(config); !st) return st;
  auto& instance = detail::MetricsInstance();
  if (instance.Current() != nullptr) return Fail(kErrAlreadyConfigured);

  auto state = std::make_unique<detail::State>(*config, build_info, options.build_info_period);
  if (state->prom.enabled) {
    // Nothing is published yet, so a failure here just drops the State and leaves the facade
    // unconfigured.
    if (auto st = state->prom.RegisterCollectors(); !st) return st;
    state->prom.InitBuildInfo(std::move(stop), wg);
  }
  // Published last, so no recording can reach a State whose collectors are not registered.
  instance.Publish(std::move(state));
  return {};
}

void StopWorkers() noexcept { detail::MetricsInstance().StopWorkers(); }

bool IsConfigured() noexcept { return detail::MetricsInstance().Current() != nullptr; }

void RecordUDPMetrics(chainmonitoring::Prefix prefix, Direction dir, std::string_view device,
                      std::string_view address, std::string_view frame_name,
                      std::string_view result) noexcept {
  detail::MetricsInstance().RecordUDP(prefix, dir, device, address, frame_name, result);
}

// Not changed once it is in the cache, so readers need no lock. A null rate or counter means that
// back-end is disabled in this State.
struct UDPCounter::Resolved {
  const detail::State* state = nullptr;
  std::shared_ptr<chainmonitoring::RateMetric> rate;
  prometheus::Counter* counter = nullptr;
};

// What the counter resolved, per configuration it has counted under; kept until the counter
// ends, since another thread may still be counting through an earlier one.
struct UDPCounter::Cache {
  // Points into resolved and is read without mu, which guards the vector and keeps two threads
  // from resolving at once.
  std::atomic<const Resolved*> current{nullptr};
  std::mutex mu;
  // Held by pointer so that entries keep their address when the vector grows.
  std::vector<std::unique_ptr<Resolved>> resolved;
};

UDPCounter::UDPCounter(chainmonitoring::Prefix prefix, Direction dir, std::string device,
                       std::string address, std::string frame_name, std::string result)
    : prefix_(prefix),
      dir_(dir),
      device_(std::move(device)),
      address_(std::move(address)),
      frame_name_(std::move(frame_name)),
      result_(std::move(result)),
      cache_(std::make_unique<Cache>()) {}

UDPCounter UDPCounter::ReceiveDropped(chainmonitoring::Prefix prefix, std::string device,
                                      std::string address, std::string frame_name) {
  // "dropped" serves as the result in the chain-monitoring rate; for Prometheus the flag set below
  // selects the separate dropped counter instead.
  UDPCounter counter(prefix, kDirectionRx, std::move(device), std::move(address),
                     std::move(frame_name), "dropped");
  counter.receive_dropped_ = true;
  return counter;
}

// A moved-from counter has a null cache_, which RecordBy checks before counting. The heap-held
// Cache is what allows the move, since a mutex and an atomic cannot be moved.
UDPCounter::UDPCounter(UDPCounter&&) noexcept = default;
UDPCounter& UDPCounter::operator=(UDPCounter&&) noexcept = default;
UDPCounter::~UDPCounter() = default;

const UDPCounter::Resolved* UDPCounter::Resolve(const void* state) const {
  const auto* s = static_cast<const detail::State*>(state);
  std::lock_guard lock(cache_->mu);
  // Another thread may have resolved the same State while this one waited for the lock.
  if (const Resolved* r = cache_->current.load(std::memory_order_acquire); r && r->state == s) {
    return r;
  }
  auto r = std::make_unique<Resolved>();
  r->state = s;
  if (s->cm.enabled) {
    r->rate = detail::ChainmonitoringMetrics::UDPRate(prefix_, dir_, device_, frame_name_, result_);
  }
  if (s->prom.enabled) {
    r->counter = receive_dropped_
                     ? s->prom.UDPDroppedCounter(device_, address_, frame_name_)
                     : s->prom.UDPSeries(dir_, device_, address_, frame_name_, result_);
  }
  // The entry is stored before current points to it. If the push throws, current keeps its old
  // value, RecordBy drops this count and the next call tries again.
  cache_->resolved.push_back(std::move(r));
  cache_->current.store(cache_->resolved.back().get(), std::memory_order_release);
  return cache_->resolved.back().get();
}

void UDPCounter::RecordBy(std::uint64_t n) const noexcept {
  const detail::State* s = detail::MetricsInstance().Current();
  if (s == nullptr || !cache_) return;
  const Resolved* r = cache_->current.load(std::memory_order_acquire);
  // Comparing addresses is enough to tell configurations apart: retired States are not freed, so a
  // new one cannot reuse an old address.
  if (r == nullptr || r->state != s) {
    try {
      r = Resolve(s);
    } catch (...) {  // out of memory: this one count is lost
      return;
    }
  }
  if (r->rate) r->rate->IncrementBy(static_cast<std::int64_t>(n));
  if (r->counter) r->counter->Increment(static_cast<double>(n));
}

// Leaves the cache alone, so the first count still resolves the counter itself.
void UDPCounter::ShowInExposition() const noexcept {
  const detail::State* s = detail::MetricsInstance().Current();
  if (s == nullptr || !s->prom.enabled) return;
  try {
    if (receive_dropped_) {
      (void)s->prom.UDPDroppedCounter(device_, address_, frame_name_);  // made at 0
    } else {
      (void)s->prom.UDPSeries(dir_, device_, address_, frame_name_, result_);  // made at 0
    }
  } catch (...) {  // out of memory: the series shows with its first count instead
  }
}

std::string ExpositionText() { return detail::Registry::Default().Expose(); }

http::Router MetricsRouter() {
  http::Router router;
  router.Handle("/metrics", [](http::Request&) {
    return http::Response::Text(200, ExpositionText(), std::string(kExpositionContentType));
  });
  return router;
}

Result<std::unique_ptr<http::Server>> ServeMetrics(WaitGroup& wg) {
  const detail::State* s = detail::MetricsInstance().Current();
  // Having nothing to serve is a success with a null server, not an error.
  if (s == nullptr || !s->prom.enabled || s->prom.port == 0) return std::unique_ptr<http::Server>();
  // A port beyond int is as unusable as one beyond 65535; the server reports both.
  const std::int64_t port = s->prom.port;
  // A plain cast could turn a bad port into a valid one: 4294967376 would narrow to 80 in a 32-bit
  // int. Here it becomes -1, while 70000 fits and is passed on unchanged.
  const int server_port = port < INT_MIN || port > INT_MAX ? -1 : static_cast<int>(port);
  return http::StartServer(wg, s->prom.listen_address, server_port, MetricsRouter().Handler());
}

}  // namespace korvane::metrics
