#include "udp/conn_writer.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace korvane::udp {

UDPConnWriter::UDPConnWriter(chainmonitoring::Prefix zrt_prefix, std::string device,
                             std::string frame_name, std::string address, int conn)
    : conn_(conn),
      sent_(zrt_prefix, metrics::kDirectionTx, device, address, frame_name, "success"),
      failed_(zrt_prefix, metrics::kDirectionTx, std::move(device), std::move(address),
              std::move(frame_name), "error") {}

std::expected<std::size_t, std::error_code> UDPConnWriter::Write(
    std::span<const std::byte> datagram) noexcept {
  ssize_t n = 0;
  do {
    n = ::send(conn_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);  // a signal is no failure of the write
  const int err = n < 0 ? errno : 0;
  (n < 0 ? failed_ : sent_).Record();
  if (n < 0) return std::unexpected(std::error_code(err, std::system_category()));
  return static_cast<std::size_t>(n);
}

UDPConnWriter NewUDPConnWriter(chainmonitoring::Prefix zrt_prefix, std::string device,
                               std::string frame_name, std::string address, int conn) {
  return UDPConnWriter(zrt_prefix, std::move(device), std::move(frame_name), std::move(address),
                       conn);
}

}  // namespace korvane::udp
