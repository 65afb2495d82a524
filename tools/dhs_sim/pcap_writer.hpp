#pragma once

// Writes UDP datagrams into a classic pcap file (libpcap's format, link type Ethernet) as
// tcpdump would have caught them on the wire: an Ethernet II header with zero addresses (as
// Linux shows the loopback device), an IPv4 header without options (don't-fragment, TTL 64, a
// running identification, its checksum) and a UDP header with its checksum, then the payload.
// tcpdump -r, Wireshark and anything built on libpcap read the file.
//
//   auto capture = PcapWriter::Create("run.pcap");
//   if (auto s = (*capture)->Write(std::chrono::system_clock::now(), from, to, bytes); !s)
//     return s;
//   return (*capture)->Close();  // flushes; reports a write error (a full disk) as an error
// Thread-safety: a PcapWriter belongs to one thread.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace korvane::tools {

class PcapWriter {
 public:
  // The largest payload an IPv4 packet can carry in one piece.
  static constexpr std::size_t kMaxPayload = 65535 - 20 - 8;

  // Creates or truncates the file; "-" writes to standard output.
  static Result<std::unique_ptr<PcapWriter>> Create(const std::string& path);
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // One packet from `from` to `to` carrying `payload` (at most kMaxPayload bytes).
  Status Write(std::chrono::system_clock::time_point when, const sockaddr_in& from,
               const sockaddr_in& to, std::span<const std::uint8_t> payload);

  // Flushes and closes the file; later writes fail.
  Status Close();

  std::uint64_t Packets() const { return packets_; }

 private:
  struct Handles;
  explicit PcapWriter(std::unique_ptr<Handles> handles);

  std::unique_ptr<Handles> handles_;
  std::vector<std::uint8_t> frame_;  // reused for every packet
  std::uint16_t ip_id_ = 0;
  std::uint64_t packets_ = 0;
};

}  // namespace korvane::tools
