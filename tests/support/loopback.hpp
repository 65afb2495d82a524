#pragma once

// Sockets on 127.0.0.1 for tests: a UDP peer on a port the system chose, a one-shot UDP send, a
// TCP port that refuses connections and a port on which nothing listens; whether the system tells
// a UDP socket how many datagrams the kernel dropped on it.

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/time_scale.hpp"

namespace korvane::testsupport {

namespace detail {
// A socket of `type` bound to 127.0.0.1:`port` (0: the system chooses); its port in `bound`.
inline int BindLoopback(int type, std::uint16_t port, std::uint16_t& bound) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "bind 127.0.0.1");  // fails the test
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  bound = ntohs(addr.sin_port);
  return fd;
}
}  // namespace detail

// Sends one datagram from a fresh socket to 127.0.0.1:port.
inline void UDPSend(int port, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// A UDP socket on 127.0.0.1 that sends and collects datagrams; port 0 lets the system choose.
class UDPPeer {
 public:
  explicit UDPPeer(int port = 0)
      : fd_(detail::BindLoopback(SOCK_DGRAM, static_cast<std::uint16_t>(port), port_)) {}
  ~UDPPeer() { Close(); }
  UDPPeer(const UDPPeer&) = delete;
  UDPPeer& operator=(const UDPPeer&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Closes the socket early, so that what is sent to the port is refused.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void SendTo(int port, const std::vector<std::uint8_t>& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // The next datagram, waiting at most `timeout`; nothing when none came.
  std::optional<std::vector<std::uint8_t>> Receive(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const {
    return ReceiveWithin(Scaled(timeout));
  }

  // Up to `n` datagrams, waiting at most `timeout` in all; with 0 only those already queued.
  std::vector<std::vector<std::uint8_t>> ReceiveUpTo(std::size_t n,
                                                     std::chrono::milliseconds timeout) const {
    std::vector<std::vector<std::uint8_t>> got;
    const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
    while (got.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      auto datagram = ReceiveWithin(std::max(left, std::chrono::milliseconds(0)));
      if (!datagram) break;
      got.push_back(std::move(*datagram));
    }
    return got;
  }

 private:
  std::optional<std::vector<std::uint8_t>> ReceiveWithin(std::chrono::milliseconds timeout) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    std::vector<std::uint8_t> buf(65536);
    const auto n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

  std::uint16_t port_ = 0;
  int fd_;
};

// A TCP port on 127.0.0.1 that refuses connections while this object lives: bound, never
// listening.
class RefusingPort {
 public:
  RefusingPort() : fd_(detail::BindLoopback(SOCK_STREAM, 0, port_)) {}
  ~RefusingPort() { Close(); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t Port() const { return port_; }
  // An HTTP URL to this port, optionally with user information ("user:pass@").
  std::string URL(std::string_view userinfo = "", std::string_view path = "/api/status") const {
    return "http://" + std::string(userinfo) + "127.0.0.1:" + std::to_string(port_) +
           std::string(path);
  }

 private:
  std::uint16_t port_ = 0;
  int fd_;
};

// A TCP or UDP port on 127.0.0.1 on which nothing listens right now (it may be taken again by the
// time it is used).
inline int FreePort(bool udp = false) {
  std::uint16_t port = 0;
  ::close(detail::BindLoopback(udp ? SOCK_DGRAM : SOCK_STREAM, 0, port));
  return port;
}

// Why a UDP socket here cannot count the datagrams the kernel drops on it (neither SO_RXQ_OVFL
// nor SO_MEMINFO works), or nothing when it can. qemu-user, which runs the suite of an ARM build,
// does not emulate SO_RXQ_OVFL; every Linux kernel since 2.6.33 has both.
inline std::optional<std::string> KernelDropCountUnavailable() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  const int rc = ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  const int error = errno;
  std::uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t len = sizeof info;
  const int meminfo_rc = ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len);
  const int meminfo_error = errno;
  ::close(fd);
  // The listener's own test: a count that stops short of the drops field is no count.
  if (rc == 0 || (meminfo_rc == 0 && len > SK_MEMINFO_DROPS * sizeof(std::uint32_t))) {
    return std::nullopt;
  }
  return std::string("setsockopt SO_RXQ_OVFL: ") + std::strerror(error) +
         " (qemu-user does not emulate it), getsockopt SO_MEMINFO: " +
         (meminfo_rc == 0 ? std::string("no drop count in its answer")
                          : std::string(std::strerror(meminfo_error)));
}

}  // namespace korvane::testsupport
