#include "dhs/v1/dhs_v1.hpp"

#include <fmt/format.h>

#include "dhs/v1/receive_md0c.hpp"
#include "dhs/v1/receive_pd0c.hpp"
#include "dhs/v1/request.hpp"
#include "dhs/v1/watchdogs.hpp"
#include "logging/log.hpp"

namespace korvane::dhs::v1 {

void dhsV1(std::stop_token stop, WaitGroup& wg, const V1Settings& cfg,
           devicestatus::DeviceStatusQueue& deviceMonitoringSenderChannel,
           std::string_view rollingStockNumber, const V1Links& links) {
  // Shared with the loops, which may outlive this call's scope.
  auto dhsListenerChannel = std::make_shared<DatagramQueue>(0);
  auto dhsSenderChannel = std::make_shared<DatagramQueue>(kDatagramQueueCapacity);
  auto md0cListenerChannel = std::make_shared<DatagramQueue>(kDatagramQueueCapacity);
  auto pd0cListenerChannel = std::make_shared<DatagramQueue>(kDatagramQueueCapacity);

  ListenerSetup listener;
  listener.Address = fmt::format("0.0.0.0:{}", cfg.CoCePort);
  if (const Status started = links.startListener(stop, wg, listener, dhsListenerChannel);
      !started) {
    logging::with_error(started.error()).fatal("Failed to setup UDP listener on diag port");
    return;
  }

  DatagramDistributor(stop, wg, dhsListenerChannel, md0cListenerChannel, pd0cListenerChannel);

  WatchdogMD0CHandler(
      stop, wg, md0cListenerChannel,
      NewReceiveMD0CHandler(deviceMonitoringSenderChannel, rollingStockNumber, stop, cfg.Clock));

  WatchdogPD0CHandler(
      stop, wg, pd0cListenerChannel,
      NewReceivePD0CHandler(deviceMonitoringSenderChannel, rollingStockNumber, stop, cfg.Clock),
      NewReceivePD0CTimeoutHandler(deviceMonitoringSenderChannel, rollingStockNumber, stop,
                                   cfg.Clock),
      cfg.Timeout);

  WatchdogRequestSender(stop, wg, NewRequestHandler(dhsSenderChannel, stop, cfg.Clock),
                        cfg.RequestInterval);

  links.startSender(stop, wg,
                    SenderSetup{.FrameName = "MD03-0A",
                                .DhsAddress = cfg.DhsAddress,
                                .DhsPort = cfg.DhsPort,
                                .RetryWait = std::chrono::seconds(10)},
                    dhsSenderChannel);
}

}  // namespace korvane::dhs::v1
