#include "app/startup.hpp"

#include <chrono>
#include <stop_token>
#include <utility>
#include <vector>

#include "app/notify.hpp"
#include "app/pipelines.hpp"
#include "app/service_config.hpp"
#include "app/signals.hpp"
#include "app/watchdog.hpp"
#include "chainmonitoring/chainmonitoring.hpp"
#include "common/liveness.hpp"
#include "common/thread_name.hpp"
#include "common/wait_group.hpp"
#include "common/worker_thread.hpp"
#include "config/config.hpp"
#include "health/router.hpp"
#include "http/server.hpp"
#include "http/url.hpp"
#include "logging/config.hpp"
#include "logging/log.hpp"
#include "metrics/metrics.hpp"
#include "metrics/observed.hpp"
#include "rollingstock/rollingstock.hpp"

namespace korvane::app {

const char* const kVersion = KORVANE_VERSION;

namespace {

// Runs its operation when the scope is left, whatever the way out.
template <typename F>
class OnExit {
 public:
  explicit OnExit(F f) : f_(std::move(f)) {}
  ~OnExit() { f_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  F f_;
};

// The client certificate's end of validity at /metrics, so that an alert comes before it.
void ServeClientCertificateExpiry(std::chrono::system_clock::time_point expiry) {
  const double seconds = std::chrono::duration<double>(expiry.time_since_epoch()).count();
  auto served = metrics::ServeObserved(
      {{.name = "out_tls_client_certificate_expiry_timestamp_seconds",
        .help = "When the client certificate of out_tls.cert_file expires, in Unix time.",
        .kind = metrics::ObservedKind::kGauge,
        .series = {{.labels = {}, .read = [seconds] { return seconds; }}}}});
  if (!served) {
    logging::WithError(served.error()).Error("cannot serve the client certificate's expiry");
  }
}

std::unexpected<Fatal> SetupFailed(std::string_view context, const Error& err) {
  return std::unexpected(Fatal{"failed to setup service", Error::Wrap(context, err)});
}

}  // namespace

config::CommandLineOptions CommandLineOptions() {
  return {.default_config_path = config::DefaultConfigPath(kConfigDirectory, kServiceName),
          .bool_options = {{"version", "print the version and build date, then exit"}}};
}

std::expected<std::optional<Unit>, Fatal> IdentifyUnit() {
  auto rsu_nr = rollingstock::GetRollingStockNumber();
  if (!rsu_nr) return SetupFailed("failed to get rolling stock number", rsu_nr.error());

  auto train_type = GetTrainType();
  if (!train_type) return SetupFailed("failed to get train type", train_type.error());

  const auto& table = ValidTrainTypes();
  const auto found = table.find(*train_type);
  if (found == table.end()) {
    logging::Info("This service is not available for traintype {}", *train_type);
    return std::nullopt;
  }
  return Unit{.rolling_stock_number = std::move(*rsu_nr),
              .train_type = std::move(*train_type),
              .version = found->second};
}

RunStatus StartupService(const Unit& unit, const std::string& config_path) {
  // Declared first, destroyed last: whatever the way out, every worker thread is joined after
  // the context has been cancelled.
  WaitGroup wg;
  std::stop_source context;
  OnExit cancel_context([&] { context.request_stop(); });
  SignalQueue signals;

  std::vector<config::UnknownKey> unknown_keys;
  auto config = config::LoadForService<Config>(kServiceName, config_path, config::EnvMapping{},
                                               &unknown_keys);
  if (!config) return SetupFailed("failed to load configuration", config.error());
  // A misspelt key leaves its field at the default: each one is named, and the start goes on.
  const auto warn_unknown_keys = [&unknown_keys] {
    for (const auto& key : unknown_keys) logging::Warning("{}", config::UnknownKeyText(key));
  };

  if (auto valid = Validate(*config, unit.version); !valid) {
    warn_unknown_keys();  // often the reason why a required key is missing
    return SetupFailed("failed to validate configuration", valid.error());
  }
  auto tls_files = CheckTLS(*config);
  if (!tls_files) return SetupFailed("failed to validate configuration", tls_files.error());

  logging::InitLogger(config->logging);
  warn_unknown_keys();
  if (config->out_tls && !config->out_tls->verify) {
    logging::Warning(
        "out_tls.verify is false: the certificate of {} is not checked, any server can pose as "
        "it",
        http::RedactURL(config->out_endpoint));
  }

  if (auto configured = chainmonitoring::Configure(config->chain_monitoring); !configured) {
    return SetupFailed("failed to configure chain monitoring", configured.error());
  }
  // Stops the flush worker on the way out.
  auto chain_monitoring = chainmonitoring::Start(context.get_token(), wg);
  if (!chain_monitoring) {
    logging::WithError(chain_monitoring.error()).Warning("cannot start chain monitoring client");
  }

  const auto build_info = metrics::NewBuildInfoConfig(kServiceName, kVersion, kBuildDate,
                                                      std::chrono::system_clock::now());
  if (auto configured = metrics::Configure(context.get_token(), wg, config->metrics, build_info);
      !configured) {
    logging::WithError(configured.error()).Error("cannot configure metrics");
  }
  if (tls_files->client_certificate_expiry) {
    ServeClientCertificateExpiry(*tls_files->client_certificate_expiry);
  }

  auto router = health::NewRouter(kServiceName);
  if (!router) return SetupFailed("failed to setup http router", router.error());
  const auto service_ready = router->NewReadinessCondition("service");

  // The port was checked to lie in 1..65535.
  // A port it cannot listen on leaves the service running without that endpoint: Start logged
  // why ("http server stopped unexpectedly"), and nothing retries.
  auto health_server = http::StartServer(wg, config->service.address,
                                         static_cast<int>(config->service.port), router->Handler());
  auto metrics_server = metrics::ServeMetrics(wg);
  const auto shut_down = [](auto& server) {
    if (!server) {
      http::ServerNeverListened();
    } else if (*server) {
      (*server)->Shutdown();
    }
  };
  // Readiness off, context cancelled, servers stopped, workers ended: the orderly stop, and on
  // any early way out from here on the same steps, so that no worker outlives what it uses.
  bool stopped = false;
  const auto stop = [&] {
    if (std::exchange(stopped, true)) return;
    service_ready->SetConditionState(false);
    // Best effort: without systemd, or when it does not listen, the stop goes on all the same.
    NotifyStopping().IgnoreError();
    context.request_stop();
    shut_down(health_server);
    shut_down(metrics_server);
    wg.Wait();
    metrics::StopWorkers();
  };
  OnExit stop_on_the_way_out(stop);

  if (auto notified = signals.Notify(); !notified) {
    return SetupFailed("failed to receive signals", notified.error());
  }

  auto pipeline = StartPipeline(unit.version, *config,
                                PipelineContext{.stop = context.get_token(),
                                                .wg = wg,
                                                .rolling_stock_number = unit.rolling_stock_number,
                                                .report_fatal = signals.Reporter()});
  // The workers use what the pipeline owns: they end before it goes.
  OnExit stop_before_the_pipeline_goes(stop);
  if (!pipeline) return std::unexpected(std::move(pipeline.error()));

  logging::Info("Started {}({}) on RSU {} {} - built on {}", kServiceName, kVersion,
                unit.train_type, unit.rolling_stock_number, kBuildDate);

  service_ready->SetConditionState(true);
  // Under systemd (Type=notify) the unit counts as started from here on.
  if (auto notified = NotifyReady(); !notified) {
    logging::WithError(notified.error()).Warning("cannot notify systemd");
  }
  // Under a unit with WatchdogSec=, the keep-alive goes out while the worker loops check in.
  WorkerThread watchdog;
  if (auto period = WatchdogPeriodFromEnvironment(); !period) {
    logging::WithError(period.error()).Warning("watchdog off");
  } else if (*period) {
    logging::Info("watchdog: keep-alive every {} ms while the loops check in",
                  std::chrono::duration_cast<std::chrono::milliseconds>(**period).count() / 2);
    watchdog.Start(context.get_token(), wg, [period = **period](std::stop_token token) {
      SetCurrentThreadName("watchdog");
      RunWatchdog(token, WatchdogOptions{.period = period,
                                         .liveness = ProcessLiveness(),
                                         .ping = [] { return NotifyWatchdog(); }});
    });
  }

  SignalQueue::WakeUp wake_up = signals.Wait();

  stop();
  if (wake_up.fatal) return std::unexpected(std::move(*wake_up.fatal));
  logging::Info("Shutting down");
  return {};
}

}  // namespace korvane::app
