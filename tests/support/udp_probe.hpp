/*
 * Each send uses a socket of its own, while the receiver binds its port on construction and lets
 * the kernel queue datagrams until Receive takes them one at a time. Create the receiver before
 * sending, because UDP does not keep datagrams for a port nobody has bound.
 */
#pragma once

// Sends and receives UDP datagrams on loopback in tests.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane::testsupport {

inline void UdpSend(int port, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// A UDP socket bound to 127.0.0.1:port that collects what arrives.
class UdpReceiver {
 public:
  explicit UdpReceiver(int port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~UdpReceiver() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  std::optional<std::vector<std::uint8_t>> Receive(int timeout_ms) const {
    pollfd p{fd_, POLLIN, 0};
    // A timeout of 0 only looks at what is queued; a negative one waits without limit.
    if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    // Larger than the biggest UDP payload over IPv4 (65,507 bytes), so no datagram is cut.
    std::vector<std::uint8_t> buf(65536);
    const auto n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    // An empty datagram gives an empty vector, which differs from the nullopt of a timeout.
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

 private:
  int fd_;
};

}  // namespace korvane::testsupport
