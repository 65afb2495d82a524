#pragma once

// Datagrams out of what a field engineer brings back from a train: a pcap or pcapng capture
// (tcpdump -w, any interface type tcpdump writes on Linux), a file of hex lines, or raw bytes.
//
//   auto status = ForEachDatagram("dhs.pcap", InputFormat::kAuto,
//                                 [](const Captured& c) { Print(c); });
// A capture yields every packet, each either a UDP payload or the reason it holds none
// (`skipped`); a hex file one datagram per line; a raw file one datagram.
// Thread-safety: plain functions; the callback runs on the calling thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace korvane::tools::decode {

enum class InputFormat { kAuto, kPcap, kHex, kRaw };

struct Captured {
  // Where in the input: "packet 12" or "line 3".
  std::string position;
  std::vector<std::uint8_t> payload;
  // Capture time of the packet; absent for hex and raw input.
  std::optional<std::chrono::system_clock::time_point> time;
  // "10.0.0.20:5000" and "10.0.0.1:17224"; empty for hex and raw input.
  std::string source;
  std::string destination;
  std::optional<std::uint16_t> destination_port;
  // Why the packet holds no datagram to decode ("not UDP", "IP fragment", ...); empty when it
  // does.
  std::string skipped;
};

using DatagramCallback = std::function<void(const Captured&)>;

// Reads `path` ("-": standard input) in `format` (auto: pcap and pcapng by their magic number, hex
// when every line is hex digits with optional spaces or colons, "#" comments and empty lines
// allowed, otherwise raw) and calls `callback` for each datagram or skipped packet. Fails when the
// input cannot be read or its link type is not one a DHS capture comes in.
Status ForEachDatagram(const std::string& path, InputFormat format,
                       const DatagramCallback& callback);

// The bytes of one hex line; nothing for a line that is empty or a "#" comment; an error naming
// the first character that is not hex.
Result<std::optional<std::vector<std::uint8_t>>> ParseHexLine(std::string_view line);

}  // namespace korvane::tools::decode
