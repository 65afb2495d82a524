#pragma once

// IPv4 UDP addresses as the configuration writes them ("host:port") and as log lines show them.
//
//   Result<sockaddr_in> addr = udp::ResolveUDPAddr("10.0.0.20:50000");   // or ":17224"
//   logging::Info("sending to {}", udp::FormatAddr(*addr));              // "10.0.0.20:50000"
//
// Where a listener receives, as configured: a list of addresses (multicast groups, or one local
// address) and an interface.
//
//   Result<udp::Reception> r = udp::ParseReception({"239.1.2.3", "239.1.2.4"});
//   Result<unsigned> index = udp::InterfaceIndex("eth1");                // or "10.1.0.5"
// Thread-safety: free functions without shared state (the resolver is the C library's).

#include <netinet/in.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace korvane::udp {

// Splits "host:port" and resolves it to an IPv4 address; used by listeners and senders alike.
// An empty host means every interface; a host that is no IPv4 literal is looked up.
Result<sockaddr_in> ResolveUDPAddr(std::string_view address);
// "ip:port".
std::string FormatAddr(const sockaddr_in& addr);

// Which datagrams a listener takes on its port.
struct Reception {
  in_addr local{};               // the address bound; 0.0.0.0 for every local address
  std::vector<in_addr> groups;   // multicast groups joined; only datagrams sent to them are taken
  unsigned interface_index = 0;  // groups are joined there and only its datagrams are taken; 0: any
};

// The reception of a configured address list: each item an IPv4 address, or several separated by
// commas (as an environment variable gives a list). Multicast addresses are groups to join; one
// other address is the local address to bind. No item: every local address, no group (the
// interface index stays 0). A local address cannot be mixed with groups: a socket bound to it
// receives no group's datagrams.
Result<Reception> ParseReception(const std::vector<std::string>& addresses);

// The index of the interface named `name`, or of the one that carries the IPv4 address `name`.
Result<unsigned> InterfaceIndex(std::string_view name);

}  // namespace korvane::udp
