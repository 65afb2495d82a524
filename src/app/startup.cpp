#include "app/startup.hpp"

#include <chrono>
#include <csignal>
#include <stop_token>

#include "app/pipelines.hpp"
#include "app/service_config.hpp"
#include "app/signals.hpp"
#include "app/train_type.hpp"
#include "chainmonitoring/chainmonitoring.hpp"
#include "common/wait_group.hpp"
#include "config/config.hpp"
#include "devicestatus/sender_http.hpp"
#include "health/router.hpp"
#include "http/server.hpp"
#include "logging/config.hpp"
#include "logging/log.hpp"
#include "metrics/metrics.hpp"
#include "rollingstock/rollingstock.hpp"

namespace korvane::app {

const char* const Version = KORVANE_VERSION;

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

Status startupService() {
  // The wait group outlives the cancel on the way out, so that an early return still ends and
  // joins every worker already started.
  WaitGroup wg;
  std::stop_source context;
  OnExit cancel_context([&] { context.request_stop(); });

  auto rsu_nr = rollingstock::GetRollingStockNumber();
  if (!rsu_nr) return fail(Error::wrap("failed to get rolling stock number: %w", rsu_nr.error()));

  auto train_type = GetTrainType();
  if (!train_type) return fail(Error::wrap("failed to get train type: %w", train_type.error()));

  const auto& table = ValidTrainTypes();
  const auto found = table.find(*train_type);
  if (found == table.end()) {
    logging::info("This service is not available for traintype {}", *train_type);
    return {};
  }
  const DHSStatusVersion version = found->second;

  auto config = config::LoadForService<Config>(kServiceName, config::EnvMapping{});
  if (!config) return fail(Error::wrap("failed to load configuration: %w", config.error()));

  if (auto valid = Validate(*config, version); !valid) {
    return fail(Error::wrap("failed to validate configuration: %w", valid.error()));
  }

  logging::init_logger(config->LoggingConfig);

  if (auto configured = chainmonitoring::Configure(config->ChainMonitoringConfig); !configured) {
    return fail(Error::wrap("failed to configure chain monitoring: %w", configured.error()));
  }
  if (auto started = chainmonitoring::Start(context.get_token(), wg); !started) {
    logging::with_error(started.error()).warning("cannot start chain monitoring client");
  }
  OnExit stop_chain_monitoring([] { chainmonitoring::Stop(); });

  const auto buildInfo =
      metrics::NewBuildInfoConfig(kServiceName, Version, BuildDate, std::chrono::system_clock::now());
  if (auto configured = metrics::Configure(context.get_token(), wg, config->Metrics, buildInfo);
      !configured) {
    logging::with_error(configured.error()).error("cannot configure metrics");
  }

  auto router = health::new_router(kServiceName);
  if (!router) return fail(Error::wrap("failed to setup http router: %w", router.error()));
  const auto serviceReady = router->new_readiness_condition("service");

  const auto shutdownHealth =
      http::start_server(wg, "", static_cast<int>(config->Service.Port), router->handler());
  const auto shutdownMetrics = metrics::ServeMetrics(wg);

  SignalQueue signals;
  signals.notify();

  devicestatus::DeviceStatusQueue statusQueue(devicestatus::kDeviceStatusQueueCapacity);
  std::unique_ptr<Pipeline> pipeline;
  if (version == "v1") {
    pipeline = dhsV1(context.get_token(), wg, *config, statusQueue, *rsu_nr);
  } else if (version == "v2") {
    pipeline = dhsV2(context.get_token(), wg, *config, statusQueue, *rsu_nr);
  } else {
    logging::error("dhs status version unknown - exiting early");
    signals.put(SIGTERM);
  }
  // The workers use the queue and the pipeline: whatever the way out, they end first.
  OnExit join_workers([&] {
    context.request_stop();
    wg.wait();
  });

  wg.go([&, endpoint = config->Endpoint] {
    devicestatus::SenderHTTP(context.get_token(), endpoint, statusQueue);
  });

  logging::info("Started {}({}) on RSU {} {} - built on {}", kServiceName, Version, *train_type,
                *rsu_nr, BuildDate);

  serviceReady->set_condition_state(true);

  signals.wait();

  serviceReady->set_condition_state(false);
  context.request_stop();
  shutdownHealth();
  shutdownMetrics();
  wg.wait();
  logging::info("Shutting down");
  return {};
}

}  // namespace korvane::app
