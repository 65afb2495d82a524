#include "udp/udp_sender.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/clock.hpp"
#include "logging/log.hpp"
#include "udp/address.hpp"
#include "udp/conn_writer.hpp"

namespace korvane::udp {

void Sender(std::stop_token stop, const SenderConfig& config, OutgoingQueue& outgoing,
            const ReportFatal& report_fatal) {
  logging::Info("Sending starting");

  auto addr = config.resolve(fmt::format("{}:{}", config.dhs_address, config.dhs_port));
  if (!addr) {
    // Tried once: the service ends after the wait, unless it is shutting down already.
    if (SleepFor(config.retry_wait, stop)) report_fatal(Fatal{addr.error().Text()});
    return;
  }

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    logging::Error("dial udp {}: {}", FormatAddr(*addr), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return;
  }
  logging::Info("Successfully connected to address {}", FormatAddr(*addr));

  auto writer = NewUDPConnWriter(chainmonitoring::kPrefixToRs, "DHS", config.frame_name,
                                 config.dhs_address, fd);
  while (auto datagram = outgoing.Pop(stop)) {
    if (auto written = writer.Write(std::span<const std::uint8_t>(*datagram)); !written) {
      logging::WithError(Error(written.error().message()))
          .Error("failed to write udp frame to dhs device");
    }
  }
  logging::Info("udp sender shutdown");
  ::close(fd);
}

}  // namespace korvane::udp
