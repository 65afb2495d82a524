/*
 * Loads the input whole, settles its format and hands the callback one Captured per packet, hex
 * datagram or raw input. ForEachDatagram drives this: for a capture, ReadPcap walks the packets,
 * FromFrame strips the link-layer header and FromIP the IP and UDP headers. A packet without a
 * usable datagram is no failure: the step that gives up writes its reason into `skipped`, and the
 * packet still reaches the callback. Unreadable input, an unsupported link type or a malformed hex
 * line ends the walk with a failed Status, after the callback has had whatever came before.
 */
#include "tools/decode/capture.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <pcap/pcap.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <string_view>

namespace korvane::tools::decode {

namespace {

using Span = std::span<const std::uint8_t>;

std::uint16_t Be16(Span s, std::size_t at) {
  return static_cast<std::uint16_t>((s[at] << 8) | s[at + 1]);
}

// The first four bytes of a classic pcap file (either byte order, micro- or nanoseconds) or of a
// pcapng section header.
bool IsCaptureMagic(std::string_view head) {
  if (head.size() < 4) return false;
  static constexpr std::string_view kMagics[] = {"\xa1\xb2\xc3\xd4", "\xd4\xc3\xb2\xa1",
                                                 "\xa1\xb2\x3c\x4d", "\x4d\x3c\xb2\xa1",
                                                 "\x0a\x0d\x0d\x0a"};
  for (const auto magic : kMagics) {
    if (head.substr(0, 4) == magic) return true;
  }
  return false;
}

// Runs the real line parser over the text and gives up at the first bad line. Text of only blank
// lines and comments holds no datagram and returns false, so detection falls through to raw.
bool IsHexText(std::string_view text) {
  std::istringstream in{std::string(text)};
  bool any = false;
  for (std::string line; std::getline(in, line);) {
    auto parsed = ParseHexLine(line);
    if (!parsed) return false;
    any = any || parsed->has_value();
  }
  return any;
}

std::string Address(int family, const std::uint8_t* bytes, std::uint16_t port) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, bytes, text, sizeof text);
  return family == AF_INET6 ? fmt::format("[{}]:{}", text, port) : fmt::format("{}:{}", text, port);
}

// The UDP datagram in an IPv4 or IPv6 packet, into `c`; or the reason there is none.
void FromIP(Span ip, Captured& c) {
  if (ip.empty()) {
    c.skipped = "empty packet";
    return;
  }
  const int version = ip[0] >> 4;
  Span udp;
  int family = 0;
  const std::uint8_t* source = nullptr;
  const std::uint8_t* destination = nullptr;
  if (version == 4) {
    // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, the smallest legal header.
    // Larger values mean options, which are stepped over.
    const std::size_t header = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
    if (ip.size() < 20 || header < 20 || ip.size() < header) {
      c.skipped = "IPv4 header cut short";
      return;
    }
    if (ip[9] != 17) {
      c.skipped = fmt::format("not UDP (IP protocol {})", ip[9]);
      return;
    }
    // The mask keeps the more-fragments bit (0x2000) and the 13-bit offset but drops
    // don't-fragment (0x4000), so a value of 0x4000 passes and 0x2000 is skipped.
    const std::uint16_t fragment = Be16(ip, 6);
    if ((fragment & 0x3FFF) != 0) {  // more fragments, or not the first one
      c.skipped = "IP fragment (fragments are not reassembled)";
      return;
    }
    const std::size_t total = Be16(ip, 2);
    // Cuts off link-layer padding: with 46 bytes captured, a 20-byte header and a total length of
    // 30, 10 bytes of UDP remain. The max keeps a total smaller than the header from wrapping the
    // subtraction, and the min keeps a truncated packet inside the span.
    udp = ip.subspan(header, std::min(ip.size(), std::max(total, header)) - header);
    family = AF_INET;
    source = &ip[12];
    destination = &ip[16];
  } else if (version == 6) {
    if (ip.size() < 40) {
      c.skipped = "IPv6 header cut short";
      return;
    }
    std::uint8_t next = ip[6];
    std::size_t at = 40;
    // Hop-by-hop, routing and destination options headers may come before UDP.
    while (next == 0 || next == 43 || next == 60) {
      if (ip.size() < at + 2) {
        c.skipped = "IPv6 extension header cut short";
        return;
      }
      // The next type is read before `at` moves past this header. The length byte counts 8-byte
      // units beyond the first, so 0 means 8 bytes and 1 means 16; each pass therefore advances
      // and the loop ends.
      next = ip[at];
      at += (static_cast<std::size_t>(ip[at + 1]) + 1) * 8;
    }
    if (next == 44) {
      c.skipped = "IP fragment (fragments are not reassembled)";
      return;
    }
    if (next != 17) {
      c.skipped = fmt::format("not UDP (IPv6 next header {})", next);
      return;
    }
    // The last extension header may claim more bytes than were captured, and subspan needs an
    // offset within the span.
    if (ip.size() < at) {
      c.skipped = "IPv6 extension header cut short";
      return;
    }
    udp = ip.subspan(at);
    family = AF_INET6;
    source = &ip[8];
    destination = &ip[24];
  } else {
    c.skipped = fmt::format("not IP (version {})", version);
    return;
  }
  if (udp.size() < 8) {
    c.skipped = "UDP header cut short";
    return;
  }
  const std::uint16_t length = Be16(udp, 4);
  if (length < 8) {
    c.skipped = fmt::format("UDP length {} is shorter than its header", length);
    return;
  }
  c.source = Address(family, source, Be16(udp, 0));
  c.destination = Address(family, destination, Be16(udp, 2));
  c.destination_port = Be16(udp, 2);
  const Span payload = udp.subspan(8);
  if (payload.size() < static_cast<std::size_t>(length - 8)) {
    c.skipped = fmt::format("datagram of {} bytes cut to {} in the capture (snap length)",
                            length - 8, payload.size());
    return;
  }
  // The UDP length includes its own 8-byte header, so 28 means 20 payload bytes; anything captured
  // beyond that is dropped.
  c.payload.assign(payload.begin(), payload.begin() + (length - 8));
}

// The IP packet of a link-layer frame, into `c`; or the reason there is none.
void FromFrame(int link_type, Span frame, Captured& c) {
  // Stays 0 until a case has seen its full header, which is how the check after the switch
  // recognises a truncated frame.
  std::size_t at = 0;
  std::uint16_t protocol = 0;
  switch (link_type) {
    case DLT_EN10MB:
      if (frame.size() < 14) break;
      protocol = Be16(frame, 12);
      at = 14;
      // 802.1Q and 802.1ad tags, as on a train's VLANs.
      while ((protocol == 0x8100 || protocol == 0x88A8 || protocol == 0x9100) &&
             frame.size() >= at + 4) {
        // One tag moves `at` from 14 to 18, a second to 22. A frame that ends inside a tag leaves
        // the loop with the tag's own type and is skipped as not IP.
        protocol = Be16(frame, at + 2);
        at += 4;
      }
      break;
    case DLT_LINUX_SLL:  // tcpdump -i any
      if (frame.size() < 16) break;
      protocol = Be16(frame, 14);
      at = 16;
      break;
    case DLT_LINUX_SLL2:
      if (frame.size() < 20) break;
      protocol = Be16(frame, 0);
      at = 20;
      break;
    case DLT_NULL:
    case DLT_LOOP: {
      if (frame.size() < 4) break;
      // The address family, in the byte order of the capturing machine (DLT_NULL) or big-endian.
      const std::uint32_t le = frame[0] | (frame[1] << 8) | (frame[2] << 16) |
                               (static_cast<std::uint32_t>(frame[3]) << 24);
      const std::uint32_t be = (static_cast<std::uint32_t>(frame[0]) << 24) | (frame[1] << 16) |
                               (frame[2] << 8) | frame[3];
      // Family numbers are small, so a little-endian reading below 256 is taken as right: 02 00 00
      // 00 gives 2, while 00 00 00 02 gives 0x02000000 and falls back to the big-endian 2.
      const std::uint32_t family = link_type == DLT_LOOP ? be : (le < 256 ? le : be);
      protocol = family == 2 ? 0x0800 : (family == 24 || family == 28 || family == 30) ? 0x86DD : 0;
      at = 4;
      break;
    }
    default:  // DLT_RAW, DLT_IPV4, DLT_IPV6: the frame is the IP packet
      FromIP(frame, c);
      return;
  }
  if (at == 0 || frame.size() < at) {
    c.skipped = "link-layer header cut short";
    return;
  }
  if (protocol != 0x0800 && protocol != 0x86DD) {
    c.skipped = fmt::format("not IP (protocol 0x{:04x})", protocol);
    return;
  }
  FromIP(frame.subspan(at), c);
}

// Gate for FromFrame, whose default case parses any other type as a bare IP packet: a type added
// here that has a link-layer header needs its own case there too.
bool SupportedLinkType(int link_type) {
  switch (link_type) {
    case DLT_EN10MB:
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
    case DLT_NULL:
    case DLT_LOOP:
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
      return true;
    default:
      return false;
  }
}

struct PcapCloser {
  void operator()(pcap_t* p) const { pcap_close(p); }
};

// `content` must stay alive and unchanged while the handle is open, since the stream reads
// straight from it.
Status ReadPcap(const std::string& name, const std::string& content,
                const DatagramCallback& callback) {
  // libpcap takes a FILE; a memory stream serves both files and standard input.
  FILE* stream = ::fmemopen(const_cast<char*>(content.data()), content.size(), "rb");
  if (stream == nullptr) return Fail(Errorf("{}: {}", name, std::strerror(errno)));
  char error[PCAP_ERRBUF_SIZE] = {};
  // pcap_close closes the stream too.
  std::unique_ptr<pcap_t, PcapCloser> pcap(
      pcap_fopen_offline_with_tstamp_precision(stream, PCAP_TSTAMP_PRECISION_MICRO, error));
  // A failed open leaves the stream with the caller, so this path closes it by hand.
  if (!pcap) {
    std::fclose(stream);
    return Fail(Errorf("{}: {}", name, error));
  }
  const int link_type = pcap_datalink(pcap.get());
  if (!SupportedLinkType(link_type)) {
    const char* link_name = pcap_datalink_val_to_name(link_type);
    return Fail(Errorf("{}: link type {} ({}) is not one a DHS capture comes in", name, link_type,
                       link_name != nullptr ? link_name : "unknown"));
  }
  pcap_pkthdr* header = nullptr;
  const std::uint8_t* data = nullptr;
  std::size_t number = 0;
  int result = 0;
  // 1 means a packet; the end of the file and a read error both end the loop, and only PCAP_ERROR
  // is reported below. `header` and `data` belong to libpcap and hold until the next call, so the
  // payload is copied out before then.
  while ((result = pcap_next_ex(pcap.get(), &header, &data)) == 1) {
    Captured c;
    c.position = fmt::format("packet {}", ++number);
    using namespace std::chrono;
    c.time = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(header->ts.tv_sec) + microseconds(header->ts.tv_usec)));
    FromFrame(link_type, Span(data, header->caplen), c);
    callback(c);
  }
  if (result == PCAP_ERROR) {
    return Fail(Errorf("{}: after packet {}: {}", name, number, pcap_geterr(pcap.get())));
  }
  return {};
}

// Takes the whole input at once because format detection reads it before the parser does, and a
// pipe on standard input cannot be rewound.
Result<std::string> ReadAll(const std::string& path) {
  std::ostringstream content;
  if (path == "-") {
    content << std::cin.rdbuf();
    return content.str();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(Errorf("{}: {}", path, std::strerror(errno)));
  content << in.rdbuf();
  if (in.bad()) return Fail(Errorf("{}: read failed", path));
  return content.str();
}

}  // namespace

// Builds each byte from two digits, holding the first in `high` (-1: none pending): for 1F it
// keeps 1, then stores 1 << 4 | 15 = 31.
Result<std::optional<std::vector<std::uint8_t>>> ParseHexLine(std::string_view line) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos || line[first] == '#') {
    return std::optional<std::vector<std::uint8_t>>{};
  }
  for (std::size_t i = first; i < line.size(); ++i) {
    const char ch = line[i];
    int nibble = -1;
    if (ch >= '0' && ch <= '9') nibble = ch - '0';
    if (ch >= 'a' && ch <= 'f') nibble = ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') nibble = ch - 'A' + 10;
    if (nibble < 0) {
      // Separators are accepted only between whole bytes: "0A 1B" passes, "0 A" fails at column 2.
      // The carriage return is there for files with CRLF line ends. A "#" after digits starts no
      // comment and fails.
      if ((ch == ' ' || ch == '\t' || ch == ':' || ch == '\r') && high < 0) continue;
      return Fail(Errorf("'{}' at column {} is not a hex digit", ch, i + 1));
    }
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  if (high >= 0) return Fail(Errorf("odd number of hex digits"));
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

Status ForEachDatagram(const std::string& path, InputFormat format,
                       const DatagramCallback& callback) {
  auto content = ReadAll(path);
  if (!content) return Fail(content.error());
  const std::string name = path == "-" ? "standard input" : path;
  if (format == InputFormat::kAuto) {
    format = IsCaptureMagic(*content) ? InputFormat::kPcap
             : IsHexText(*content)    ? InputFormat::kHex
                                      : InputFormat::kRaw;
  }
  switch (format) {
    case InputFormat::kPcap:
      return ReadPcap(name, *content, callback);
    case InputFormat::kHex: {
      std::istringstream in(*content);
      std::size_t number = 0;
      for (std::string line; std::getline(in, line);) {
        // Counts blank and comment lines too, so positions and errors match the line numbers an
        // editor shows.
        ++number;
        auto bytes = ParseHexLine(line);
        if (!bytes)
          return Fail(Error::Wrap(fmt::format("{}: line {}", name, number), bytes.error()));
        if (!*bytes) continue;
        Captured c;
        c.position = fmt::format("line {}", number);
        c.payload = std::move(**bytes);
        callback(c);
      }
      return {};
    }
    case InputFormat::kRaw:
    case InputFormat::kAuto: {
      Captured c;
      c.position = "raw";
      c.payload.assign(content->begin(), content->end());
      callback(c);
      return {};
    }
  }
  return {};
}

}  // namespace korvane::tools::decode
