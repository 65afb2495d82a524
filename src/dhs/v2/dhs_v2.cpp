#include "dhs/v2/dhs_v2.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"

namespace korvane::dhs::v2 {

ListenerSettings trdpListenerSettings(std::int64_t port) {
  return ListenerSettings{
      .address = fmt::format("0.0.0.0:{}", port),
      .receiveTimeout = kTRDPReceiveTimeout,
      .holdDown = std::chrono::nanoseconds{0},
      .prefix = chainmonitoring::PrefixFromRS,
      .device = "DHS",
      .frameName = "TDRP",
  };
}

TRDPLink dhsV2(std::stop_token stop, WaitGroup& wg, std::int64_t trdpPort,
               devicestatus::DeviceStatusQueue& outgoing, std::string rollingStockNumber,
               const StartListener& startListener, WallClock clock) {
  TRDPLink link;
  // Capacity 0: the listener waits until the receiver has taken each datagram.
  link.incoming = std::make_unique<DatagramQueue>(0);

  auto listener = startListener(trdpListenerSettings(trdpPort), *link.incoming, stop, wg);
  if (!listener) {
    logging::with_error(listener.error()).fatal("Failed to setup UDP listener on diag port");
    return link;
  }
  link.listener = std::move(*listener);

  link.receiver =
      NewTRDPReceiver(*link.incoming, outgoing, std::move(rollingStockNumber), std::move(clock));
  link.receiver->Start(stop, wg);
  return link;
}

}  // namespace korvane::dhs::v2
