#pragma once

// What every generation of DHS link is to the service: a started set of worker loops that
// receive from the DHS and deliver one document per report to an output
// (devicestatus/output.hpp), and the configuration section that says where it receives.
//
//   std::unique_ptr<dhs::Link> link = std::move(*dhs::v2::DHSV2(stop, wg, port, output, rsu));
//   link.reset();  // stops and joins its loops
// Thread-safety: a Link is made and destroyed by start-up; ListenerPort from any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::dhs {

class Link {
 public:
  virtual ~Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The UDP port its listener is bound to (the chosen one when 0 was asked for).
  virtual std::uint16_t ListenerPort() const noexcept = 0;

 protected:
  Link() = default;
};

// Where a link's datagrams are received: a port, and optionally the multicast groups (or the
// one local address) and the interface (udp::ParseReception, udp::InterfaceIndex).
struct LinkReceptionConfig {
  std::int64_t port = 0;             // local UDP port (TRDP frames, or CoCe datagrams)
  std::vector<std::string> address;  // groups to join, or one local address; empty: every one
  std::string interface;             // name or IPv4 address; empty: any, groups on the default
};

template <typename V>
void Describe(V& v, LinkReceptionConfig& c) {
  v("port", c.port);
  v("address", c.address);
  v("interface", c.interface);
}

}  // namespace korvane::dhs
