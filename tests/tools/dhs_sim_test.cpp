// The DHS simulator as the service sees it: its datagrams caught on a loopback socket and run
// through the service's own decoders, and its request listener fed a real MD03-0A datagram.
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "devicestatus/device_status.hpp"
#include "dhs/v1/frames.hpp"
#include "dhs/v1/receive_frame.hpp"
#include "dhs/v1/receive_md0c.hpp"
#include "dhs/v1/receive_pd0c.hpp"
#include "dhs/v1/testing.hpp"
#include "dhs/v2/testing.hpp"
#include "dhs/v2/trdp_receiver.hpp"
#include "support/loopback.hpp"
#include "tools/dhs_sim/pcap_writer.hpp"
#include "tools/dhs_sim/v1_dhs.hpp"
#include "tools/tool_process.hpp"

namespace korvane::testsupport {
namespace {

constexpr const char* kSim = KORVANE_DHS_SIM_BINARY;

using Datagram = std::vector<std::uint8_t>;

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Moving on by one character instead of the whole match means overlapping matches count too.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What the service's first-generation handlers make of one datagram, as a record.
std::optional<devicestatus::DeviceStatus> V1Document(const Datagram& d) {
  const std::string timestamp = devicestatus::ToStatusTimestamp(std::chrono::system_clock::now());
  // The size alone picks the decoder: whatever is not PD0C-sized goes to the MD0C decoder, and a
  // refusal by either comes back as nullopt.
  if (d.size() == dhs::v1::kPD0CMessageSize) {
    auto m = dhs::v1::DecodePD0CMessage(d);
    if (!m) return std::nullopt;
    return dhs::v1::ParsePD0CMessageToDeviceStatus(*m, "94-85-0501-001", timestamp);
  }
  auto m = dhs::v1::DecodeMD0CMessage(d);
  if (!m) return std::nullopt;
  return dhs::v1::ParseMD0CMessageToDeviceStatus(*m, "94-85-0501-001", timestamp);
}

std::string Property(const devicestatus::DeviceStatus& doc, const std::string& name) {
  // at(0) and value() throw when there is no device or no property list, which fails the test. A
  // missing name gives a visible marker instead, so a comparison prints what went wrong.
  for (const auto& p : doc.devices.at(0).properties.value()) {
    if (p.name == name) return p.value;
  }
  return "<absent>";
}

// One packet of a capture file, taken apart as a reader on the wire would.
struct CapturedPacket {
  timeval ts{};
  std::uint16_t ether_type = 0;
  // Also requires a header without options, as the offsets after it depend on that.
  bool ip_checksum_ok = false;
  std::uint8_t protocol = 0;
  std::uint16_t ip_id = 0;
  std::uint32_t src = 0, dst = 0;  // host order
  std::uint16_t src_port = 0, dst_port = 0;
  // True when nothing was cut from the capture and the frame, IP and UDP lengths fit each other.
  bool lengths_agree = false;
  bool udp_checksum_ok = false;
  Datagram payload;
};

// The Internet checksum's one's complement sum over big-endian 16-bit words. `sum` carries in an
// earlier part, such as the pseudo header. Data that includes its own correct checksum adds up to
// 0xFFFF.
std::uint32_t Sum16(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += (std::uint32_t{p[i]} << 8) | p[i + 1];
  // An odd last byte counts as the high half of a word padded with zero: 12 34 56 gives 0x1234 +
  // 0x5600 = 0x6834.
  if (n % 2 != 0) sum += std::uint32_t{p[n - 1]} << 8;
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  // Carries have been folded back into the low 16 bits by now: 0x10000 becomes 0x0001.
  return sum;
}

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Every packet of a pcap file through libpcap; a failure to open it fails the test.
std::vector<CapturedPacket> ReadCapture(const std::filesystem::path& path, int* link_type) {
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_t* pcap = pcap_open_offline(path.c_str(), error);
  // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded here
  // and the return is written out. `link_type` then keeps what the caller put in it.
  EXPECT_NE(pcap, nullptr) << error;
  if (pcap == nullptr) return {};
  *link_type = pcap_datalink(pcap);
  std::vector<CapturedPacket> packets;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  // Both the end of the file and a read error leave the loop, so callers compare the number of
  // packets to notice a short file.
  while (pcap_next_ex(pcap, &header, &data) == 1) {
    CapturedPacket p;
    p.ts = header->ts;
    // The bytes belong to libpcap and hold only until the next read, which is why the payload is
    // copied below.
    const std::uint8_t* eth = data;
    // The type follows the two 6-byte addresses, and the IP header starts after these 14 bytes.
    p.ether_type = Be16(eth + 12);
    const std::uint8_t* ip = eth + 14;
    const std::size_t ip_length = Be16(ip + 2);
    // 0x45 means version 4 and a header of five 32-bit words, 20 bytes. That is what makes reading
    // UDP at a fixed offset of 20 right.
    p.ip_checksum_ok = ip[0] == 0x45 && Sum16(ip, 20) == 0xFFFF;
    p.protocol = ip[9];
    p.ip_id = Be16(ip + 4);
    p.src = (std::uint32_t{ip[12]} << 24) | (ip[13] << 16) | (ip[14] << 8) | ip[15];
    p.dst = (std::uint32_t{ip[16]} << 24) | (ip[17] << 16) | (ip[18] << 8) | ip[19];
    const std::uint8_t* udp = ip + 20;
    p.src_port = Be16(udp);
    p.dst_port = Be16(udp + 2);
    const std::size_t udp_length = Be16(udp + 4);
    // For a 30-byte payload the UDP length is 38, the IP length 58 and the frame 72 bytes.
    p.lengths_agree = header->caplen == header->len && header->len == 14 + ip_length &&
                      ip_length == 20 + udp_length;
    // UDP's checksum also covers a pseudo header: both addresses (8 bytes from offset 12), the
    // protocol number and the UDP length.
    std::uint32_t pseudo = Sum16(ip + 12, 8) + IPPROTO_UDP + static_cast<std::uint32_t>(udp_length);
    p.udp_checksum_ok = Sum16(udp, udp_length, pseudo) == 0xFFFF;
    // The payload starts after the 8-byte UDP header, whose own length field includes those 8
    // bytes.
    p.payload.assign(udp + 8, udp + udp_length);
    packets.push_back(std::move(p));
  }
  pcap_close(pcap);
  return packets;
}

TEST(DHSSim, Generation1SendsPD0CAndMD0CThatTheServiceDecodes) {
  testsupport::UDPPeer service;
  // The receiving socket exists before the simulator starts, so the first datagram has somewhere
  // to go. The count includes the bad ones: six good, one bad, six good, one bad make 14.
  ToolRun sim(kSim, {"--target", service.Address(), "--listen", "none", "--pd0c-rate", "100/s",
                     "--md0c-rate", "40/s", "--count", "14", "--bad-size", "6", "--seed", "7"});
  const auto datagrams = service.ReceiveUpTo(14, 10s);
  ASSERT_EQ(datagrams.size(), 14u) << sim->Output();
  EXPECT_EQ(sim->Wait(10s), 0) << sim->Output();
  // One printed line for each datagram, the bad ones included.
  EXPECT_EQ(CountOf(sim->StdoutText(), "sent "), 14u) << sim->Output();

  std::size_t pd0c = 0, md0c = 0, bad = 0;
  // Empty until the first PD0C message, which has no predecessor to compare with.
  std::optional<std::uint32_t> last_used;
  std::optional<int> last_life;
  for (const auto& d : datagrams) {
    // A bad datagram is recognised by its size, which matches neither message, and never reaches
    // the decoders.
    if (d.size() != dhs::v1::kPD0CMessageSize && d.size() != dhs::v1::kMD0CMessageSize) {
      ++bad;
      continue;
    }
    const auto doc = V1Document(d);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->devices.size(), 1u);
    EXPECT_TRUE(doc->devices[0].is_available);
    if (d.size() == dhs::v1::kMD0CMessageSize) {
      ++md0c;
      EXPECT_EQ(doc->devices[0].properties->size(), 4u);
      EXPECT_EQ(Property(*doc, "ETH_EMS_Software_version"), "2.4.1");
      EXPECT_EQ(Property(*doc, "ETH_EMS_Serial_number"), "EMS-SIM-000042");
      // The counters checked below are read from PD0C messages only.
      continue;
    }
    ++pd0c;
    EXPECT_EQ(doc->devices[0].properties->size(), 20u);
    // The counters of a live DHS: the energy used only grows, the life signal rolls on by one.
    const auto m = dhs::v1::DecodePD0CMessage(d).value();
    if (last_used) {
      // Equal values are allowed, since little energy may be used between two messages sent 10 ms
      // apart.
      EXPECT_GE(m.eth_ems_active_energy_used, *last_used);
    }
    if (last_life) {
      // The signal wraps from 255 to 0. MD0C and bad datagrams may lie between two PD0C messages,
      // so the check also shows that they do not use up a number of this sequence.
      EXPECT_EQ(m.life_signal, (*last_life + 1) % 256);
    }
    last_used = m.eth_ems_active_energy_used;
    last_life = m.life_signal;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The margin of 30 s leaves room for a slow machine while still catching a wrong epoch or
    // unit.
    EXPECT_LT(std::abs(m.timestamp_seconds - now), 30);
  }
  EXPECT_EQ(bad, 2u);  // after the 6th and the 12th good datagram
  // Follows from the rates, 100/s against 40/s. The exact split is left open here.
  EXPECT_GT(pd0c, md0c);
  EXPECT_GT(md0c, 0u);
}

TEST(DHSSim, Generation1BurstAndOnce) {
  testsupport::UDPPeer service;
  // At one an hour the schedule cannot supply 25 datagrams within the wait of 10 s, so they have
  // to come from the burst.
  ToolRun burst(kSim, {"--target", service.Address(), "--listen", "none", "--burst", "25",
                       "--count", "25", "--pd0c-rate", "1/h", "--md0c-rate", "1/h"});
  const auto all = service.ReceiveUpTo(25, 10s);
  ASSERT_EQ(all.size(), 25u) << burst->Output();
  EXPECT_EQ(burst->Wait(10s), 0) << burst->Output();

  // The socket is shared with the first run, whose 25 datagrams have all been taken out by now;
  // otherwise they would be mistaken for this run's.
  ToolRun once(kSim, {"--target", service.Address(), "--once", "--bad-size", "3"});
  EXPECT_EQ(once->Wait(10s), 0) << once->Output();
  // The sender has ended, so everything it sent over loopback is queued by now.
  const auto got = service.ReceiveUpTo(4, 0ms);
  // Four were asked for, so getting three shows that nothing more was sent.
  ASSERT_EQ(got.size(), 3u) << once->Output();
  // The order is fixed: MD0C, PD0C, then the one of a wrong size.
  EXPECT_EQ(got[0].size(), dhs::v1::kMD0CMessageSize);
  EXPECT_EQ(got[1].size(), dhs::v1::kPD0CMessageSize);
  EXPECT_NE(got[2].size(), dhs::v1::kMD0CMessageSize);
  EXPECT_NE(got[2].size(), dhs::v1::kPD0CMessageSize);
}

TEST(DHSSim, ThePcapFileHoldsEveryDatagramAsItWentOnTheWire) {
  testsupport::UDPPeer service;
  TempDir dir;
  const auto capture = dir.Path() / "run.pcap";
  // Nine good datagrams fall due at 0, 0, 2, 4, 5, 6, 8, 10 and 10 ms, six PD0C and three MD0C.
  // With two bad ones and one oversize the count of 12 is reached.
  ToolRun sim(kSim, {"--target", service.Address(), "--listen", "none", "--quiet", "--count", "12",
                     "--pd0c-rate", "500/s", "--md0c-rate", "200/s", "--bad-size", "4",
                     "--oversize", "5", "--pcap", capture.string()});
  const auto datagrams = service.ReceiveUpTo(12, 10s);
  ASSERT_EQ(datagrams.size(), 12u) << sim->Output();
  // The capture is read only after the simulator has ended, when the file is complete.
  ASSERT_EQ(sim->Wait(10s), 0) << sim->Output();
  // --quiet silences the line for each datagram; the summary still goes to standard error.
  EXPECT_EQ(sim->StdoutText(), "");
  EXPECT_NE(sim->StderrText().find(": 12 datagrams sent in "), std::string::npos)
      << sim->StderrText();
  // Deadlines in order: PD0C at 0, 2, 4 ms..., MD0C at 0, 5, 10 ms...; a bad one after every
  // 4th good one, an oversize one after every 5th.
  EXPECT_NE(sim->StderrText().find("[PD0C 6, MD0C 3, bad-size 2, oversize 1]"), std::string::npos)
      << sim->StderrText();
  EXPECT_NE(sim->StderrText().find(", 12 in " + capture.string()), std::string::npos)
      << sim->StderrText();

  int link_type = 0;
  const auto packets = ReadCapture(capture, &link_type);
  // ReadCapture takes a 14-byte Ethernet header for granted, so its fields mean something only
  // with this link type.
  EXPECT_EQ(link_type, DLT_EN10MB);
  // Must stop the test on a mismatch, because the loop indexes both lists with `i`.
  ASSERT_EQ(packets.size(), datagrams.size());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::size_t oversize = 0;
  std::size_t bad = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& p = packets[i];
    EXPECT_EQ(p.ether_type, 0x0800);
    EXPECT_TRUE(p.ip_checksum_ok);
    EXPECT_EQ(p.protocol, IPPROTO_UDP);
    EXPECT_EQ(p.src, INADDR_LOOPBACK);
    EXPECT_EQ(p.dst, INADDR_LOOPBACK);
    EXPECT_EQ(p.dst_port, service.Port());
    // One source port throughout: the capture has to show a single sending socket.
    EXPECT_EQ(p.src_port, packets[0].src_port);
    EXPECT_NE(p.src_port, 0);
    // The identification grows by one with each packet; the cast lets the expectation wrap from
    // 65535 to 0.
    EXPECT_EQ(p.ip_id, static_cast<std::uint16_t>(packets[0].ip_id + i));
    EXPECT_TRUE(p.lengths_agree);
    EXPECT_TRUE(p.udp_checksum_ok);
    EXPECT_EQ(p.payload, datagrams[i]);  // in the order they arrived
    EXPECT_LT(std::abs(p.ts.tv_sec - now), 60);
    if (i > 0) {
      // Whole microseconds are compared, since the fraction alone falls back at each new second.
      // Equal stamps are allowed: two datagrams can be due at the same moment.
      EXPECT_GE(p.ts.tv_sec * 1'000'000 + p.ts.tv_usec,
                packets[i - 1].ts.tv_sec * 1'000'000 + packets[i - 1].ts.tv_usec);
    }
    if (p.payload.size() == tools::kOversizeBytes) ++oversize;
    // What fits none of the three known sizes is a bad-size datagram.
    if (p.payload.size() != dhs::v1::kPD0CMessageSize &&
        p.payload.size() != dhs::v1::kMD0CMessageSize &&
        p.payload.size() != tools::kOversizeBytes) {
      ++bad;
    }
  }
  // Good ones 1-4, bad, 5, oversize, 6-8, bad, 9: twelve in all.
  EXPECT_EQ(bad, 2u);
  EXPECT_EQ(oversize, 1u);
}

TEST(DHSSim, CountAndDurationBoundTheRunExactly) {
  testsupport::UDPPeer service;
  TempDir dir;
  const auto count = [&](const std::filesystem::path& capture) {
    int link_type = 0;
    return ReadCapture(capture, &link_type).size();
  };

  // At 20,000 datagrams a second, the count stops the run at exactly the count.
  ToolRun fast(kSim, {"--target", service.Address(), "--listen", "none", "--quiet", "--pd0c-rate",
                      "20000/s", "--md0c-rate", "0", "--count", "2500", "--pcap",
                      (dir.Path() / "count.pcap").string()});
  ASSERT_EQ(fast->Wait(20s), 0) << fast->Output();
  // Counted in the capture and not on the socket: nobody reads the socket in this test, and the
  // kernel drops datagrams once its receive buffer is full.
  EXPECT_EQ(count(dir.Path() / "count.pcap"), 2500u);
  EXPECT_NE(fast->StderrText().find(": 2500 datagrams sent in "), std::string::npos)
      << fast->StderrText();

  // 2,000/s for 300 ms is 600 datagrams, and the run lasts the 300 ms.
  const auto start = std::chrono::steady_clock::now();
  ToolRun timed(kSim, {"--target", service.Address(), "--listen", "none", "--quiet", "--pd0c-rate",
                       "2000/s", "--md0c-rate", "0", "--duration", "300ms", "--pcap",
                       (dir.Path() / "duration.pcap").string()});
  ASSERT_EQ(timed->Wait(20s), 0) << timed->Output();
  // The clock starts before the process does, so start-up time is included and only the lower
  // bound can be checked.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // One every 0.5 ms from 0 on: the 600th is due at 299.5 ms, and one due at 300 ms would already
  // be too late.
  EXPECT_EQ(count(dir.Path() / "duration.pcap"), 600u);
  EXPECT_EQ(timed->StdoutText(), "");
}

TEST(DHSSim, Generation2SendsTRDPThatTheServiceDecodes) {
  testsupport::UDPPeer service;
  // Of the eight, the 3rd and 6th are unsupported, the 4th and 8th truncated, and the 1st, 2nd,
  // 5th and 7th have to decode.
  ToolRun sim(kSim, {"--generation", "2", "--target", service.Address(), "--rate", "100/s",
                     "--count", "8", "--unsupported-every", "3", "--truncated-every", "4"});
  const auto datagrams = service.ReceiveUpTo(8, 10s);
  ASSERT_EQ(datagrams.size(), 8u) << sim->Output();
  EXPECT_EQ(sim->Wait(10s), 0) << sim->Output();

  // The receiver's constructor wants a queue, but HandleMessage returns its result directly, so
  // the test never reads from it.
  devicestatus::DeviceStatusQueue unused_out(1);
  const auto receiver =
      std::make_unique<dhs::v2::TRDPReceiver>(unused_out, "94-85-0501-001", std::stop_token{});
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    // Counted from 1, as the simulator's "every" options count.
    const std::size_t n = i + 1;
    const auto doc = dhs::v2::HandleMessage(*receiver, datagrams[i]);
    // Tested before the 4: a 12th datagram would match both, but eight datagrams do not get that
    // far.
    if (n % 3 == 0) {
      ASSERT_FALSE(doc) << n;
      EXPECT_TRUE(doc.error().Is(dhs::v2::kErrUnsupportedFDUData)) << n << doc.error().Text();
    } else if (n % 4 == 0) {
      ASSERT_FALSE(doc) << n;
      EXPECT_NE(doc.error().Text().find("failed to read fdu diagnostic block"), std::string::npos)
          << doc.error().Text();
    } else {
      ASSERT_TRUE(doc) << n << " " << doc.error().Text();
      ASSERT_EQ(doc->devices.size(), 1u);
      EXPECT_EQ(doc->devices[0].properties->size(), 21u);  // the GPS block adds none
      EXPECT_EQ(Property(*doc, "ETH_EMS_Software_version"), "2.13");
    }
  }
}

TEST(DHSSim, PrintsTheRequestsItReceives) {
  // Port 0 lets the system choose a free port, which the test then reads from the output. Both
  // rates are zero, so the target is never sent anything.
  ToolRun sim(kSim, {"--listen", "127.0.0.1:0", "--pd0c-rate", "0", "--md0c-rate", "0", "--target",
                     "127.0.0.1:9"});
  const int port = sim.PortAfter("listening for MD03-0A requests on 127.0.0.1:");
  ASSERT_GT(port, 0) << sim->Output();

  dhs::v1::RequestMessage request;
  // This is 2025-05-09T11:11:01Z, or 0x681DE2C5, the bytes 68 1d e2 c5 in the dump expected below.
  request.timestamp_seconds = 1746789061;
  // Ticks are 1/65536 of a second: 32767 / 65536 = 0.49998, printed as .499 because the
  // milliseconds are cut off and not rounded.
  request.timestamp_ticks = 32767;
  request.life_signal = 7;
  const auto bytes = dhs::v1::EncodeRequestMessage(request);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(
      ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
      static_cast<ssize_t>(bytes.size()));
  ::close(fd);

  // The dump starts with id 3, control 0x0a and sequence 1, then the four time bytes, the ticks 7f
  // ff and the life signal 07. Waiting for it also makes sure the output is there before it is
  // searched.
  ASSERT_TRUE(sim->WaitForOutput("03 0a 01 68 1d e2 c5 7f ff 07 00 03 00 00 1e ff 00", 5s))
      << sim->Output();
  EXPECT_NE(sim->StdoutText().find("received MD03-0A (30 bytes): id=3 control=0x0a seq=1 "
                                   "time=2025-05-09T11:11:01.499Z ticks=32767 life=7"),
            std::string::npos)
      << sim->StdoutText();
  EXPECT_EQ(CountOf(sim->StdoutText(), "sent "), 0u);

  // Without a count or a duration the simulator runs until it is told to stop; an interrupt has to
  // end it with status 0.
  sim->Signal(SIGINT);
  EXPECT_EQ(sim->Wait(10s), 0) << sim->Output();
}

TEST(DHSSim, OptionsOfTheOtherGenerationAreRefused) {
  // Mixes options of the wrong generation with values that cannot be used, such as a target
  // without a port. The first list spells out its type so that the element type of the whole list
  // can be deduced.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--generation", "2", "--pd0c-rate", "1/s"},
        {"--rate", "1/s"},
        {"--generation", "3"},
        {"--pd0c-rate", "often"},
        {"--target", "127.0.0.1"},
        {"--generation", "2", "--oversize", "3"},
        {"--pcap", "-"},
        {"--duration", "-1s"},
        {"--tick", "soon"}}) {
    ToolRun sim(kSim, args);
    // Status 2 is how the tools report a bad command line. The wait also shows that the simulator
    // ends by itself instead of starting to send.
    EXPECT_EQ(sim->Wait(10s), 2) << args[0] << " " << sim->Output();
  }
}

}  // namespace
}  // namespace korvane::testsupport
