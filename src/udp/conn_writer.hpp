#pragma once

// The instrumented UDP writer: writes datagrams on a connected UDP socket of the caller and
// counts each write in both metrics back-ends (rate <prefix>_<device> /
// <frameName>_tx_<result>, Prometheus udp_send_count), result "success" or "error".
//
//   auto writer = udp::NewUDPConnWriter(PrefixToRS, "DHS", "MD03-0A", "10.0.0.5:50000", fd);
//   auto n = writer.Write(datagram);   // bytes written, or the socket's error code unchanged
// The counters are looked up once per configuration, not per write.
// Thread-safety: Write may be called from any thread; the service gives each writer one worker.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <system_error>

#include "chainmonitoring/prefix.hpp"
#include "metrics/metrics.hpp"

namespace korvane::udp {

class UDPConnWriter {
 public:
  // `conn` is a connected UDP socket; the caller owns and closes it.
  UDPConnWriter(chainmonitoring::Prefix zrt_prefix, std::string device, std::string frame_name,
                std::string address, int conn);

  // Sends `datagram` as one datagram; returns the byte count, or the errno of the failed send
  // (std::system_category) unchanged.
  std::expected<std::size_t, std::error_code> Write(std::span<const std::byte> datagram) noexcept;
  std::expected<std::size_t, std::error_code> Write(
      std::span<const std::uint8_t> datagram) noexcept {
    return Write(std::as_bytes(datagram));
  }

  int Conn() const noexcept { return conn_; }

 private:
  int conn_;
  metrics::UDPCounter sent_;
  metrics::UDPCounter failed_;
};

UDPConnWriter NewUDPConnWriter(chainmonitoring::Prefix zrt_prefix, std::string device,
                               std::string frame_name, std::string address, int conn);

}  // namespace korvane::udp
