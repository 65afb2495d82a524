#include "udp/udp_sender.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "logging/log.hpp"
#include "metrics/udp.hpp"
#include "udp/udp_listener.hpp"

namespace korvane::udp {
namespace {

// Waits `period` or until stop is requested; true when the whole period passed.
bool waitFor(std::stop_token stop, std::chrono::nanoseconds period) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, stop, period, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

void Sender(std::stop_token stop, const SenderConfig& config, OutgoingQueue& outgoing) {
  logging::info("Sending starting");

  auto addr = ResolveUDPAddr(fmt::format("{}:{}", config.DhsAddress, config.DhsPort));
  if (!addr) {
    if (waitFor(stop, config.RetryWait)) logging::fatal("{}", addr.error().text());
    return;
  }

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    logging::error("dial udp {}: {}", FormatAddr(*addr), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return;
  }
  logging::info("Successfully connected to address {}", FormatAddr(*addr));

  auto writer = metrics::NewUDPConnWriter(chainmonitoring::PrefixToRS, "DHS", config.FrameName,
                                          config.DhsAddress, fd);
  while (auto datagram = outgoing.pop(stop)) {
    if (auto written = writer.Write(std::span<const std::uint8_t>(*datagram)); !written) {
      logging::with_error(Error(written.error().message()))
          .error("failed to write udp frame to dhs device");
    }
  }
  logging::info("udp sender shutdown");
  ::close(fd);
}

}  // namespace korvane::udp
