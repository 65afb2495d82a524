#pragma once

// The instrumented UDP writer: writes datagrams on a connected UDP socket of the caller and
// counts each write in both metrics back-ends (rate <prefix>_<device> /
// <frame_name>_tx_<result>, Prometheus udp_send_count), result "success" or "error".
//
//   auto writer = udp::NewUDPConnWriter(kPrefixToRS, "DHS", "MD03-0A", "10.0.0.5:50000", fd);
//   auto n = writer.Write(datagram);   // bytes written, or the socket's error
//   if (!n && n.error().Is(udp::SendError(ECONNREFUSED))) return;   // the errno, recognisable
// The counters are looked up once per configuration, not per write.
// Thread-safety: Write may be called from any thread; the service gives each writer one worker.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "chainmonitoring/prefix.hpp"
#include "common/error.hpp"
#include "metrics/metrics.hpp"

namespace korvane::udp {

// The one error of a send that failed with `errno_value`, its text the system's message for it
// ("Connection refused"); a failed Write returns it, so callers recognise the errno with Is().
// Made at its first use and kept. Thread-safe.
const Error& SendError(int errno_value) noexcept;

class UDPConnWriter {
 public:
  // `conn` is a connected UDP socket; the caller owns and closes it.
  UDPConnWriter(chainmonitoring::Prefix zrt_prefix, std::string device, std::string frame_name,
                std::string address, int conn);

  // Sends `datagram` as one datagram; returns the byte count, or SendError of the failed send's
  // errno.
  Result<std::size_t> Write(std::span<const std::byte> datagram) noexcept;
  Result<std::size_t> Write(std::span<const std::uint8_t> datagram) noexcept {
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
