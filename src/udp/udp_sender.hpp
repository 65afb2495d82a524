#pragma once

// The worker loop that delivers queued datagrams to one peer over a connected UDP socket, each
// write counted by the instrumented writer of the metrics facade.
//
//   wg.Go([&] { udp::Sender(stop, {"MD03-0A", "192.0.2.10", 5000, 10s}, outgoing, report); });
// Thread-safety: one Sender per queue; it alone uses its socket.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/datagram.hpp"
#include "common/error.hpp"
#include "common/fatal.hpp"
#include "udp/address.hpp"

namespace korvane::udp {

struct SenderConfig {
  std::string frame_name;
  std::string dhs_address;  // host name or IP address, without port
  std::int64_t dhs_port = 0;
  std::chrono::nanoseconds retry_wait{std::chrono::seconds(10)};
  // Resolves "host:port" once; tests put in their own, so that no name is ever looked up.
  std::function<Result<sockaddr_in>(std::string_view)> resolve = ResolveUDPAddr;
};

using OutgoingQueue = DatagramQueue;

// Resolves the peer once, connects, then writes every datagram from `outgoing` until `stop` is
// requested ("udp sender shutdown"). An address that does not resolve is reported through
// `report_fatal`, with the resolution error as its message, after `retry_wait` (stop during the
// wait ends the loop quietly); a socket that cannot be opened ends the loop with an error line.
// The caller counts the loop on its wait group.
void Sender(std::stop_token stop, const SenderConfig& config, OutgoingQueue& outgoing,
            const ReportFatal& report_fatal);

}  // namespace korvane::udp
