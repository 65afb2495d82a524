/*
 * Turns configured text into IPv4 socket addresses, multicast group lists and interface indexes,
 * and addresses back into text. Each parser tries inet_pton first and treats other text by its own
 * rule: ResolveUDPAddr asks the resolver, InterfaceIndex takes it as an interface name,
 * ParseReception rejects it. Addresses and ports stay in network byte order and are converted only
 * to be tested or printed. Bad input comes back as an Error that quotes the offending text.
 */
#include "udp/address.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace korvane::udp {
namespace {
// More addresses than an on-board computer has interfaces.
constexpr std::size_t kMaxInterfaces = 128;
}  // namespace

Result<sockaddr_in> ResolveUDPAddr(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return Fail(Errorf("address {}: missing port in address", address));
  }
  const std::string host(address.substr(0, colon));
  const std::string_view port_text = address.substr(colon + 1);
  int port = -1;
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first character that is no digit, so the end check rejects "80x"; an
  // empty port or a number too large for int sets ec. A minus sign is parsed, hence the lower
  // bound. Port 0 passes.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535) {
    return Fail(Errorf("address {}: invalid port", address));
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (host.empty()) {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    return addr;
  }
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1) return addr;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return Fail(Errorf("lookup {}: {}", host, ::gai_strerror(rc)));
  }
  // The hints restrict results to AF_INET, which makes the cast valid. The first result is taken,
  // and copied out before the list is freed; the port set above stays.
  addr.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return addr;
}

std::string FormatAddr(const sockaddr_in& addr) {
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  return fmt::format("{}:{}", ip, ntohs(addr.sin_port));
}

namespace {

std::string FormatIP(in_addr ip) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &ip, text, sizeof text);
  return text;
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

Result<Reception> ParseReception(const std::vector<std::string>& addresses) {
  Reception r;
  r.local.s_addr = htonl(INADDR_ANY);
  std::optional<in_addr> local;
  for (const std::string& item : addresses) {
    std::string_view rest = item;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string text(Trimmed(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (text.empty()) continue;
      in_addr ip{};
      if (::inet_pton(AF_INET, text.c_str(), &ip) != 1) {
        return Fail(Errorf("\"{}\" is not an IPv4 address", text));
      }
      if (IN_MULTICAST(ntohl(ip.s_addr))) {
        const bool known = std::any_of(r.groups.begin(), r.groups.end(),
                                       [&](in_addr g) { return g.s_addr == ip.s_addr; });
        if (!known) r.groups.push_back(ip);
      } else if (local && local->s_addr != ip.s_addr) {
        return Fail(Errorf("at most one local address, got {} and {}", FormatIP(*local), text));
      } else {
        local = ip;
      }
    }
  }
  // Checked after the whole list is read, so the order of groups and local address does not
  // matter.
  if (local && !r.groups.empty()) {
    return Fail(
        Errorf("the local address {} cannot be mixed with multicast groups: a socket bound to it "
               "receives no group's datagrams",
               FormatIP(*local)));
  }
  if (local) r.local = *local;
  return r;
}

Result<unsigned> InterfaceIndex(std::string_view name) {
  const std::string text(name);
  in_addr ip{};
  if (::inet_pton(AF_INET, text.c_str(), &ip) != 1) {
    if (const unsigned index = ::if_nametoindex(text.c_str()); index != 0) return index;
    return Fail(Errorf("no interface named \"{}\"", text));
  }
  // The interfaces' IPv4 addresses through an ioctl on an inet socket, not getifaddrs: that one
  // asks over netlink, which the packaged unit's sandbox does not allow.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Errorf("socket: {}", std::strerror(errno)));
  std::vector<ifreq> requests(kMaxInterfaces);
  ifconf conf{};
  // Goes in as the buffer's capacity in bytes; the ioctl overwrites it with the bytes it filled,
  // from which count is derived below.
  conf.ifc_len = static_cast<int>(requests.size() * sizeof(ifreq));
  conf.ifc_req = requests.data();
  const int listed = ::ioctl(fd, SIOCGIFCONF, &conf);
  // Saved at once because close may overwrite errno.
  const int listed_errno = errno;
  ::close(fd);
  if (listed != 0) return Fail(Errorf("SIOCGIFCONF: {}", std::strerror(listed_errno)));
  unsigned index = 0;
  const std::size_t count = static_cast<std::size_t>(conf.ifc_len) / sizeof(ifreq);
  for (std::size_t i = 0; i < count && index == 0; ++i) {
    const ifreq& r = requests[i];
    if (r.ifr_addr.sa_family != AF_INET) continue;
    sockaddr_in addr{};
    std::memcpy(&addr, &r.ifr_addr, sizeof addr);
    // if_nametoindex gives 0 when the interface has vanished since the listing; the loop then goes
    // on and, without another match, ends in the error below.
    if (addr.sin_addr.s_addr == ip.s_addr) index = ::if_nametoindex(r.ifr_name);
  }
  if (index == 0) return Fail(Errorf("no interface has the address {}", text));
  return index;
}

}  // namespace korvane::udp
