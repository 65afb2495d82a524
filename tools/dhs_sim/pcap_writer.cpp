/*
 * Builds each packet from the Ethernet header inwards in one reused buffer, then hands it to
 * libpcap's dumper with a timestamp. Create opens the two libpcap handles, Write may follow as
 * often as needed, and Close reports what went wrong on disk. Handles owns both resources and
 * releases them even when Close is not called.
 */
#include "tools/dhs_sim/pcap_writer.hpp"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korvane::tools {

namespace {

constexpr std::size_t kEthernetSize = 14;
constexpr std::size_t kIPSize = 20;
constexpr std::size_t kUDPSize = 8;
constexpr int kSnapLength = 65535;

void Put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 8);
  at[1] = static_cast<std::uint8_t>(v);
}

// The sum of big-endian 16-bit words that the internet checksum folds; an odd tail byte is the
// high half of a last word.
std::uint32_t WordSum(const std::uint8_t* data, std::size_t size, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += (std::uint32_t{data[i]} << 8) | data[i + 1];
  if (size % 2 != 0) sum += std::uint32_t{data[size - 1]} << 8;
  return sum;
}

// Adds the carries back in and inverts: 0x2ABCD becomes 0xABCF, and the result is 0x5430.
std::uint16_t Fold(std::uint32_t sum) {
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

// The dumper is closed before the pcap handle it was opened from. The null checks cover a Create
// that failed halfway and a dumper that Close has already released.
struct PcapWriter::Handles {
  pcap_t* pcap = nullptr;
  pcap_dumper_t* dumper = nullptr;

  ~Handles() {
    if (dumper != nullptr) pcap_dump_close(dumper);
    if (pcap != nullptr) pcap_close(pcap);
  }
};

PcapWriter::PcapWriter(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

// Defined here because Handles is an incomplete type in the header.
PcapWriter::~PcapWriter() = default;

Result<std::unique_ptr<PcapWriter>> PcapWriter::Create(const std::string& path) {
  auto handles = std::make_unique<Handles>();
  handles->pcap = pcap_open_dead(DLT_EN10MB, kSnapLength);
  if (handles->pcap == nullptr) return Fail(Errorf("pcap {}: cannot set up libpcap", path));
  handles->dumper = pcap_dump_open(handles->pcap, path.c_str());
  if (handles->dumper == nullptr) {
    return Fail(Errorf("pcap {}: {}", path, pcap_geterr(handles->pcap)));
  }
  return std::unique_ptr<PcapWriter>(new PcapWriter(std::move(handles)));
}

Status PcapWriter::Write(std::chrono::system_clock::time_point when, const sockaddr_in& from,
                         const sockaddr_in& to, std::span<const std::uint8_t> payload) {
  if (handles_->dumper == nullptr) return Fail(Error("pcap: written after close"));
  if (payload.size() > kMaxPayload) {
    return Fail(Errorf("pcap: a payload of {} bytes does not fit one IPv4 packet", payload.size()));
  }
  const std::size_t udp_length = kUDPSize + payload.size();
  const std::size_t ip_length = kIPSize + udp_length;
  // Refilling with zeros also clears the checksum fields, which must be zero while the sums below
  // are taken.
  frame_.assign(kEthernetSize + ip_length, 0);

  // Ethernet II: destination and source stay zero, as on the loopback device.
  std::uint8_t* eth = frame_.data();
  Put16(eth + 12, 0x0800);

  std::uint8_t* ip = eth + kEthernetSize;
  ip[0] = 0x45;  // version 4, five words of header
  Put16(ip + 2, static_cast<std::uint16_t>(ip_length));
  // Wraps from 65535 to 0.
  Put16(ip + 4, ip_id_++);
  Put16(ip + 6, 0x4000);  // don't fragment
  ip[8] = 64;             // TTL
  ip[9] = IPPROTO_UDP;
  std::memcpy(ip + 12, &from.sin_addr.s_addr, 4);  // already in network order
  std::memcpy(ip + 16, &to.sin_addr.s_addr, 4);
  Put16(ip + 10, Fold(WordSum(ip, kIPSize)));

  std::uint8_t* udp = ip + kIPSize;
  std::memcpy(udp + 0, &from.sin_port, 2);
  std::memcpy(udp + 2, &to.sin_port, 2);
  Put16(udp + 4, static_cast<std::uint16_t>(udp_length));
  if (!payload.empty()) std::memcpy(udp + kUDPSize, payload.data(), payload.size());
  // The checksum covers a pseudo-header (addresses, protocol, length), the header and payload.
  std::uint32_t sum = WordSum(ip + 12, 8);
  sum += IPPROTO_UDP + static_cast<std::uint32_t>(udp_length);
  std::uint16_t checksum = Fold(WordSum(udp, udp_length, sum));
  if (checksum == 0) checksum = 0xFFFF;  // zero would mean "no checksum"
  Put16(udp + 6, checksum);

  const auto since_epoch = when.time_since_epoch();
  // Rounds down rather than towards zero, so the microseconds stay non-negative before the epoch
  // too: -0.25 s becomes -1 s and 750,000 us.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<time_t>(seconds.count());
  header.ts.tv_usec = static_cast<suseconds_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds).count());
  header.caplen = static_cast<bpf_u_int32>(frame_.size());
  header.len = header.caplen;
  // pcap_dump returns nothing, so a failed write shows up only in Close, through the stream's
  // error flag.
  pcap_dump(reinterpret_cast<u_char*>(handles_->dumper), &header, frame_.data());
  ++packets_;
  return {};
}

Status PcapWriter::Close() {
  if (handles_->dumper == nullptr) return {};
  std::FILE* file = pcap_dump_file(handles_->dumper);
  const bool failed = pcap_dump_flush(handles_->dumper) != 0 || std::ferror(file) != 0;
  // Saved before pcap_dump_close, which may change errno.
  const int error = errno;
  pcap_dump_close(handles_->dumper);
  // Makes later writes fail, a second Close succeed without doing anything, and the destructor
  // skip the dumper.
  handles_->dumper = nullptr;
  if (failed) return Fail(Errorf("pcap: cannot write the file: {}", std::strerror(error)));
  return {};
}

}  // namespace korvane::tools
