#include "udp/udp_listener.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "logging/log.hpp"
#include "metrics/metrics.hpp"

namespace korvane::udp {

const Error kErrTimeout("timeout");
const Error kErrHeld("message held");
const Error kErrNoData("no data");

namespace {

Error SysError(std::string_view what, int err) {
  return Errorf("{}: {}", what, std::strerror(err));
}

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
  addr.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return addr;
}

std::string FormatAddr(const sockaddr_in& addr) {
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  return fmt::format("{}:{}", ip, ntohs(addr.sin_port));
}

Result<std::unique_ptr<UDPListener>> NewUDPListener(std::string_view address, DatagramQueue& queue,
                                                    std::chrono::nanoseconds receive_timeout) {
  auto addr = ResolveUDPAddr(address);
  if (!addr) return Fail(addr.error());
  std::unique_ptr<UDPListener> listener(new UDPListener(*addr, queue, receive_timeout));

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SysError("socket", errno));
  listener->sock_ = fd;
  const bool multicast = IN_MULTICAST(ntohl(addr->sin_addr.s_addr));
  if (multicast) {
    logging::Trace("{} is a multicast address, opening a multicast socket",
                   listener->address_text_);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return Fail(SysError(fmt::format("listen udp {}", listener->address_text_), errno));
  }
  if (multicast) {
    ip_mreq group{};
    group.imr_multiaddr = addr->sin_addr;
    group.imr_interface.s_addr = htonl(INADDR_ANY);  // the system's default multicast interface
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
      return Fail(SysError(fmt::format("join group {}", listener->address_text_), errno));
    }
  }
  // Port 0 asks the system for a port: show the one it chose.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
    listener->addr_.sin_port = bound.sin_port;
    listener->address_text_ = FormatAddr(listener->addr_);
  }
  logging::Trace("listening on {}", listener->address_text_);
  return listener;
}

UDPListener::UDPListener(sockaddr_in addr, DatagramQueue& queue,
                         std::chrono::nanoseconds receive_timeout)
    : addr_(addr),
      address_text_(FormatAddr(addr)),
      queue_(queue),
      receiveTimeout_(receive_timeout) {}

UDPListener::~UDPListener() { Stop(); }

void UDPListener::SetHoldDownTime(std::chrono::nanoseconds hold_down) {
  holdDown_ = hold_down;
  logging::Debug("configured hold down time to {}", holdDown_.count());
}

void UDPListener::SetBufferSize(std::size_t size) { bufferSize_ = size; }

void UDPListener::ConfigureMetric(chainmonitoring::Prefix prefix, std::string device,
                                  std::string frame_name) {
  metricConfig_ = MetricConfig{prefix, std::move(device), std::move(frame_name)};
}

std::uint16_t UDPListener::Port() const noexcept { return ntohs(addr_.sin_port); }

void UDPListener::Stop() {
  started_ = false;
  if (sock_ >= 0) {
    ::close(sock_);
    sock_ = -1;
  }
}

void UDPListener::Start(std::stop_token stop, WaitGroup& wg) {
  logging::Debug("starting udp listener {} routine", address_text_);
  wg.Go([this, stop] { Loop(stop); });
}

void UDPListener::Loop(std::stop_token stop) {
  started_ = true;
  lastMessageTimestamp_ = std::chrono::system_clock::time_point{};
  std::vector<std::uint8_t> buffer(bufferSize_);
  // Wakes a waiting read as soon as stop is requested, instead of at the read deadline.
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::stop_callback on_stop(stop, [wake_fd] {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    });
    while (!stop.stop_requested()) {
      auto received = ReceiveMessage(buffer, wake_fd);
      if (stop.stop_requested()) break;
      if (!received) {
        RecordMetric(received.error().Is(kErrTimeout) ? "timeout" : "error");
        continue;
      }
      RecordMetric("success");
      Datagram datagram(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*received));
      if (!queue_.Push(std::move(datagram), stop)) break;
      lastMessageTimestamp_ = std::chrono::system_clock::now();
    }
  }
  if (wake_fd >= 0) ::close(wake_fd);
  logging::Debug("udp listener {} received done signal", address_text_);
  this->Stop();
}

Result<std::size_t> UDPListener::ReceiveMessage(std::vector<std::uint8_t>& buffer, int wake_fd) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + receiveTimeout_;
  for (;;) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0 && receiveTimeout_.count() > 0) return Fail(kErrTimeout);
    pollfd fds[2] = {{sock_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1,
                             receiveTimeout_.count() > 0 ? static_cast<int>(left.count()) + 1 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const Error err = SysError("poll", errno);
      logging::WithError(err).Error("failed to set udp read timout");
    }
    if (ready == 0) continue;                           // re-checks the deadline above
    if (fds[1].revents != 0) return Fail(kErrTimeout);  // stop requested: the caller sees it
    if ((fds[0].revents & (POLLIN | POLLERR)) == 0) continue;
    break;
  }
  const ssize_t n = ::recv(sock_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Fail(kErrTimeout);
    const Error err = SysError(fmt::format("read udp {}", address_text_), errno);
    logging::WithError(err).Error("error reading datagram from UDP connection");
    return Fail(err);
  }
  if (n == 0) {
    logging::Warning("read from UDP connection returned no data");
    return Fail(kErrNoData);
  }
  if (holdDown_.count() != 0 &&
      std::chrono::system_clock::now() - lastMessageTimestamp_ < holdDown_) {
    logging::Warning("message received within hold down time, dropping");
    return Fail(kErrHeld);
  }
  // MSG_TRUNC reports the full length; what did not fit the buffer is cut off.
  return std::min(static_cast<std::size_t>(n), buffer.size());
}

void UDPListener::RecordMetric(std::string_view result) const {
  if (!metricConfig_) return;
  metrics::RecordUDPMetrics(metricConfig_->prefix, metrics::kDirectionRx, metricConfig_->device,
                            address_text_, metricConfig_->frame_name, result);
}

}  // namespace korvane::udp
