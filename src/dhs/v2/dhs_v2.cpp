#include "dhs/v2/dhs_v2.hpp"

#include <fmt/format.h>

namespace korvane::dhs::v2 {

ListenerSettings TrdpListenerSettings(std::int64_t port) {
  return ListenerSettings{
      .address = fmt::format("0.0.0.0:{}", port),
      .receive_timeout = kTRDPReceiveTimeout,
      .hold_down = std::chrono::nanoseconds{0},
      .prefix = chainmonitoring::kPrefixFromRs,
      .device = "DHS",
      .frame_name = "TDRP",
  };
}

Result<TRDPLink> DhsV2(std::stop_token stop, WaitGroup& wg, std::int64_t trdp_port,
                       devicestatus::DeviceStatusQueue& outgoing, std::string rolling_stock_number,
                       const StartListener& start_listener, WallClock clock) {
  TRDPLink link;
  // Capacity 0: the listener waits until the receiver has taken each datagram.
  link.incoming = std::make_unique<DatagramQueue>(0);

  auto listener = start_listener(TrdpListenerSettings(trdp_port), *link.incoming, stop, wg);
  if (!listener) return Fail(listener.error());
  link.listener = std::move(*listener);

  link.receiver =
      NewTRDPReceiver(*link.incoming, outgoing, std::move(rolling_stock_number), std::move(clock));
  link.receiver->Start(stop, wg);
  return link;
}

}  // namespace korvane::dhs::v2
