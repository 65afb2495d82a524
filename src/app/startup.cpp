#include "app/startup.hpp"

#include <chrono>
#include <csignal>
#include <stop_token>

#include "app/notify.hpp"
#include "app/pipelines.hpp"
#include "app/service_config.hpp"
#include "app/signals.hpp"
#include "app/train_type.hpp"
#include "chainmonitoring/chainmonitoring.hpp"
#include "common/wait_group.hpp"
#include "config/config.hpp"
#include "health/router.hpp"
#include "http/server.hpp"
#include "logging/config.hpp"
#include "logging/log.hpp"
#include "metrics/metrics.hpp"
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

}  // namespace

Status StartupService() {
  // The wait group outlives the cancel on the way out, so that an early return still ends and
  // joins every worker already started.
  WaitGroup wg;
  std::stop_source context;
  OnExit cancel_context([&] { context.request_stop(); });

  auto rsu_nr = rollingstock::GetRollingStockNumber();
  if (!rsu_nr) return Fail(Error::Wrap("failed to get rolling stock number", rsu_nr.error()));

  auto train_type = GetTrainType();
  if (!train_type) return Fail(Error::Wrap("failed to get train type", train_type.error()));

  const auto& table = ValidTrainTypes();
  const auto found = table.find(*train_type);
  if (found == table.end()) {
    logging::Info("This service is not available for traintype {}", *train_type);
    return {};
  }
  const DHSStatusVersion version = found->second;

  auto config = config::LoadForService<Config>(kServiceName, config::EnvMapping{});
  if (!config) return Fail(Error::Wrap("failed to load configuration", config.error()));

  if (auto valid = Validate(*config, version); !valid) {
    return Fail(Error::Wrap("failed to validate configuration", valid.error()));
  }

  logging::InitLogger(config->logging_config);

  if (auto configured = chainmonitoring::Configure(config->chain_monitoring_config); !configured) {
    return Fail(Error::Wrap("failed to configure chain monitoring", configured.error()));
  }
  if (auto started = chainmonitoring::Start(context.get_token(), wg); !started) {
    logging::WithError(started.error()).Warning("cannot start chain monitoring client");
  }
  OnExit stop_chain_monitoring([] { chainmonitoring::Stop(); });

  const auto build_info = metrics::NewBuildInfoConfig(kServiceName, kVersion, kBuildDate,
                                                      std::chrono::system_clock::now());
  if (auto configured = metrics::Configure(context.get_token(), wg, config->metrics, build_info);
      !configured) {
    logging::WithError(configured.error()).Error("cannot configure metrics");
  }

  auto router = health::NewRouter(kServiceName);
  if (!router) return Fail(Error::Wrap("failed to setup http router", router.error()));
  const auto service_ready = router->NewReadinessCondition("service");

  const auto shutdown_health =
      http::StartServer(wg, "", static_cast<int>(config->service.port), router->Handler());
  const auto shutdown_metrics = metrics::ServeMetrics(wg);

  SignalQueue signals;
  signals.Notify();

  auto pipeline =
      StartPipeline(version, *config,
                    PipelineContext{.stop = context.get_token(),
                                    .wg = wg,
                                    .rolling_stock_number = *rsu_nr,
                                    .report_fatal = [](const Fatal& f) {
                                      // Until start-up waits for reports, a worker's fatal report
                                      // ends here.
                                      if (f.error)
                                        logging::WithError(*f.error).Fatal("{}", f.message);
                                      logging::Fatal("{}", f.message);
                                    }});
  // The workers use what the pipeline owns: whatever the way out, they end first.
  OnExit join_workers([&] {
    context.request_stop();
    wg.Wait();
  });
  if (!pipeline) {
    const Fatal& f = pipeline.error();
    if (f.error) logging::WithError(*f.error).Fatal("{}", f.message);
    logging::Fatal("{}", f.message);
  }

  logging::Info("Started {}({}) on RSU {} {} - built on {}", kServiceName, kVersion, *train_type,
                *rsu_nr, kBuildDate);

  service_ready->SetConditionState(true);
  // Under systemd (Type=notify) the unit counts as started from here on.
  if (auto notified = NotifyReady(); !notified) {
    logging::WithError(notified.error()).Warning("cannot notify systemd");
  }

  signals.Wait();

  service_ready->SetConditionState(false);
  (void)NotifyStopping();
  context.request_stop();
  shutdown_health();
  shutdown_metrics();
  wg.Wait();
  logging::Info("Shutting down");
  return {};
}

}  // namespace korvane::app
