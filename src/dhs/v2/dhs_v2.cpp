/*
 * Puts the link together and starts it: receiver first, then a listener that calls it, then the
 * loop. If the listener cannot be set up, the function returns before Start and the unfinished
 * link is destroyed on the way out.
 */
#include "dhs/v2/dhs_v2.hpp"

#include <fmt/format.h>

#include "chainmonitoring/prefix.hpp"

namespace korvane::dhs::v2 {

// The receiver takes its token from stop_, so stop_ must stay declared ahead of receiver_.
V2Link::V2Link(std::stop_token stop, devicestatus::DocumentOutput& outgoing,
               std::string rolling_stock_number, WallClock clock)
    : stop_(std::move(stop)),
      receiver_(outgoing, std::move(rolling_stock_number), stop_.Token(), std::move(clock)) {}

V2Link::~V2Link() {
  // Ends a wait on a full output (the listener then joins its loop), cancelled context or not.
  stop_.RequestStop();
}

Result<std::unique_ptr<V2Link>> DHSV2(std::stop_token stop, WaitGroup& wg, std::int64_t trdp_port,
                                      devicestatus::DocumentOutput& outgoing,
                                      std::string rolling_stock_number, WallClock clock,
                                      std::string listen_host,
                                      std::optional<udp::Reception> reception) {
  // The constructor is private and open to this friend only, which rules out std::make_unique. The
  // link lives on the heap, so the receiver the listener refers to keeps its address when the
  // pointer is returned.
  std::unique_ptr<V2Link> link(
      new V2Link(std::move(stop), outgoing, std::move(rolling_stock_number), std::move(clock)));
  auto listener = reception ? udp::NewUDPListener(static_cast<std::uint16_t>(trdp_port), *reception,
                                                  link->receiver_, kTRDPReceiveTimeout)
                            : udp::NewUDPListener(fmt::format("{}:{}", listen_host, trdp_port),
                                                  link->receiver_, kTRDPReceiveTimeout);
  if (!listener) return Fail(listener.error());
  link->listener_ = std::move(*listener);
  link->listener_->SetHoldDownTime(std::chrono::nanoseconds(0));
  link->listener_->ConfigureMetric(chainmonitoring::kPrefixFromRS, "DHS", "TDRP");
  link->listener_->Start(link->stop_.Token(), wg);
  return link;
}

}  // namespace korvane::dhs::v2
