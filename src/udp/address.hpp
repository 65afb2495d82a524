#pragma once

// IPv4 UDP addresses as the configuration writes them ("host:port") and as log lines show them.
//
//   Result<sockaddr_in> addr = udp::ResolveUDPAddr("10.0.0.20:50000");   // or ":17224"
//   logging::Info("sending to {}", udp::FormatAddr(*addr));              // "10.0.0.20:50000"
// Thread-safety: both are free functions without shared state (the resolver is the C library's).

#include <netinet/in.h>

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace korvane::udp {

// Splits "host:port" and resolves it to an IPv4 address; used by listeners and senders alike.
// An empty host means every interface; a host that is no IPv4 literal is looked up.
Result<sockaddr_in> ResolveUDPAddr(std::string_view address);
// "ip:port".
std::string FormatAddr(const sockaddr_in& addr);

}  // namespace korvane::udp
