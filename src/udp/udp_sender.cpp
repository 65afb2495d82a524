/*
 * Runs one worker thread that resolves a peer, connects an IPv4 UDP socket to it and writes out
 * what the queue hands over. Start only passes Run to the worker; the socket is opened, used and
 * closed inside Run. The stop token cuts short both the wait after a failed lookup and the wait
 * for the next datagram.
 */
#include "udp/udp_sender.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/clock.hpp"
#include "common/liveness.hpp"
#include "common/thread_name.hpp"
#include "logging/log.hpp"
#include "udp/address.hpp"
#include "udp/conn_writer.hpp"

namespace korvane::udp {

Sender::Sender(SenderConfig config, OutgoingQueue& outgoing, ReportFatal report_fatal)
    : config_(std::move(config)), outgoing_(outgoing), report_fatal_(std::move(report_fatal)) {}

void Sender::Start(std::stop_token stop, WaitGroup& wg) {
  worker_.Start(std::move(stop), wg, [this](std::stop_token token) {
    SetCurrentThreadName(fmt::format("udp-tx:{}", config_.dhs_port));
    Run(std::move(token));
  });
}

void Sender::Run(std::stop_token stop) {
  logging::Info("Sending starting");

  auto addr = config_.resolve(fmt::format("{}:{}", config_.dhs_address, config_.dhs_port));
  if (!addr) {
    // Tried once: the service ends after the wait, unless it is shutting down already.
    if (SleepFor(config_.retry_wait, stop)) report_fatal_(Fatal{addr.error().Text()});
    return;
  }

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Connecting a UDP socket sends nothing: it only fixes the peer for later writes, so success
  // does not show that anyone listens.
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    logging::Error("dial udp {}: {}", FormatAddr(*addr), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return;
  }
  logging::Info("Successfully connected to address {}", FormatAddr(*addr));

  auto writer = NewUDPConnWriter(chainmonitoring::kPrefixToRS, "DHS", config_.frame_name,
                                 config_.dhs_address, fd);
  // The wait for a request counts as alive; a write does not block.
  const auto beat = ProcessLiveness().Register(fmt::format("udp-tx:{}", config_.dhs_port));
  for (;;) {
    beat->Waiting();
    auto datagram = outgoing_.Pop(stop);
    // The loop has no other exit, so the socket is closed below once Pop comes back empty.
    if (!datagram) break;
    beat->Beat();
    // A datagram whose write fails is logged and dropped, and the loop goes on with the next.
    if (auto written = writer.Write(std::span<const std::uint8_t>(*datagram)); !written) {
      logging::WithError(written.error()).Error("failed to write udp frame to dhs device");
    }
  }
  logging::Info("udp sender shutdown");
  ::close(fd);
}

}  // namespace korvane::udp
