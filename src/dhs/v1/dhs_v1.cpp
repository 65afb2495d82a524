#include "dhs/v1/dhs_v1.hpp"

#include <fmt/format.h>

#include "dhs/v1/receive_frame.hpp"
#include "dhs/v1/receive_pd0c.hpp"
#include "dhs/v1/request.hpp"
#include "dhs/v1/watchdogs.hpp"

namespace korvane::dhs::v1 {

Status DhsV1(std::stop_token stop, WaitGroup& wg, const V1Settings& cfg,
             devicestatus::DeviceStatusQueue& device_monitoring_sender_channel,
             std::string_view rolling_stock_number, const V1Links& links) {
  // Shared with the loops, which may outlive this call's scope.
  auto dhs_listener_channel = std::make_shared<DatagramQueue>(0);
  auto dhs_sender_channel = std::make_shared<DatagramQueue>(kDatagramQueueCapacity);
  auto md0c_listener_channel = std::make_shared<DatagramQueue>(kDatagramQueueCapacity);
  auto pd0c_listener_channel = std::make_shared<DatagramQueue>(kDatagramQueueCapacity);

  ListenerSetup listener;
  listener.address = fmt::format("0.0.0.0:{}", cfg.co_ce_port);
  if (Status started = links.start_listener(stop, wg, listener, dhs_listener_channel); !started) {
    return started;
  }

  DatagramDistributor(stop, wg, dhs_listener_channel, md0c_listener_channel, pd0c_listener_channel);

  WatchdogMD0CHandler(stop, wg, md0c_listener_channel,
                      NewReceiveMD0CHandler(device_monitoring_sender_channel, rolling_stock_number,
                                            stop, cfg.clock));

  WatchdogPD0CHandler(stop, wg, pd0c_listener_channel,
                      NewReceivePD0CHandler(device_monitoring_sender_channel, rolling_stock_number,
                                            stop, cfg.clock),
                      NewReceivePD0CTimeoutHandler(device_monitoring_sender_channel,
                                                   rolling_stock_number, stop, cfg.clock),
                      cfg.timeout);

  WatchdogRequestSender(stop, wg, NewRequestHandler(dhs_sender_channel, stop, cfg.clock),
                        cfg.request_interval);

  links.start_sender(stop, wg,
                     SenderSetup{.frame_name = "MD03-0A",
                                 .dhs_address = cfg.dhs_address,
                                 .dhs_port = cfg.dhs_port,
                                 .retry_wait = std::chrono::seconds(10)},
                     dhs_sender_channel);
  return {};
}

}  // namespace korvane::dhs::v1
