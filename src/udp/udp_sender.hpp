#pragma once

// The worker loop that delivers queued datagrams to one peer over a connected UDP socket, each
// write counted by the instrumented writer of the metrics facade.
//
//   wg.go([&] { udp::Sender(stop, {"MD03-0A", "192.0.2.10", 5000, 10s}, outgoing); });
// Thread-safety: one Sender per queue; it alone uses its socket.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "common/datagram.hpp"

namespace korvane::udp {

struct SenderConfig {
  std::string frame_name;
  std::string dhs_address;  // host name or IP address, without port
  std::int64_t dhs_port = 0;
  std::chrono::nanoseconds retry_wait{std::chrono::seconds(10)};
};

using OutgoingQueue = DatagramQueue;

// Resolves the peer once (an address that does not resolve ends the process after RetryWait),
// connects, then writes every datagram from `outgoing` until `stop` is requested. The caller
// counts the loop on its wait group.
void Sender(std::stop_token stop, const SenderConfig& config, OutgoingQueue& outgoing);

}  // namespace korvane::udp
