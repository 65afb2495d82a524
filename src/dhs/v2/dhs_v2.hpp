#pragma once

// Assembly of the second-generation DHS link: a UDP listener on the TRDP port hands each
// datagram, on its own loop, to the TRDP receiver, which delivers one device-status document per
// good datagram.
//
//   auto link = DHSV2(stop, wg, config.dhs_trdp.port, output, rolling_stock_number);
//   if (!link) return Fatal{"Failed to setup UDP listener on diag port", link.error()};
//
// One worker loop, counted on `wg`: the listener's, which ends when `stop` is requested or the
// link is destroyed; destroying the link stops and joins it.
// Thread-safety: DHSV2 is called once, from start-up.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/wait_group.hpp"
#include "common/worker_thread.hpp"
#include "devicestatus/output.hpp"
#include "dhs/shared/link.hpp"
#include "dhs/v2/trdp_receiver.hpp"
#include "udp/udp_listener.hpp"

namespace korvane::dhs::v2 {

// Five seconds without a datagram end one receive attempt, counted "timeout" by the listener.
inline constexpr std::chrono::seconds kTRDPReceiveTimeout{5};

class V2Link final : public Link {
 public:
  // Stops and joins the listener's loop.
  ~V2Link() override;

  // The TRDP port the listener is bound to (the chosen one when 0 was asked for).
  std::uint16_t ListenerPort() const noexcept override { return listener_->Port(); }

 private:
  friend Result<std::unique_ptr<V2Link>> DHSV2(std::stop_token stop, WaitGroup& wg,
                                               std::int64_t trdp_port,
                                               devicestatus::DocumentOutput& outgoing,
                                               std::string rolling_stock_number, WallClock clock,
                                               std::string listen_host,
                                               std::optional<udp::Reception> reception);
  V2Link(std::stop_token stop, devicestatus::DocumentOutput& outgoing,
         std::string rolling_stock_number, WallClock clock);

  LinkedStop stop_;
  TRDPReceiver receiver_;
  std::unique_ptr<udp::UDPListener> listener_;  // last: stopped before the receiver goes
};

// Binds the listener on "<listen_host>:<dhs_trdp.port>", or the port as `reception` says
// (dhs_trdp.address and dhs_trdp.interface) when given (receive timeout 5 s, no hold-down,
// counted as FromRS / "DHS" / "TDRP", the letters in this order) and starts it with the receiver.
// Returns the listener's error when it cannot be set up, and then starts nothing. `outgoing`
// must outlive the link.
Result<std::unique_ptr<V2Link>> DHSV2(std::stop_token stop, WaitGroup& wg, std::int64_t trdp_port,
                                      devicestatus::DocumentOutput& outgoing,
                                      std::string rolling_stock_number,
                                      WallClock clock = SystemWallClock(),
                                      std::string listen_host = "0.0.0.0",
                                      std::optional<udp::Reception> reception = std::nullopt);

}  // namespace korvane::dhs::v2
