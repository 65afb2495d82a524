// korvane-decode, the real binary, on captures of the project's own DHS simulator: it prints
// exactly the documents the real service PUTs for the same datagrams, and the errors for the
// datagrams the service drops; every input form a field engineer brings back gives the same.
//
// The captures are written here with libpcap (and pcapng by hand, which libpcap cannot write),
// from datagrams made by the simulator's own builders; once the simulator writes captures itself
// (--pcap), the first test can take its capture from it.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "devicestatus/device_status.hpp"
#include "dhs/v1/receive_frame.hpp"
#include "integration/service_fixture.hpp"
#include "support/loopback.hpp"
#include "support/process.hpp"
#include "support/put_recorder.hpp"
#include "tools/decode/capture.hpp"
#include "tools/dhs_sim/v1_dhs.hpp"
#include "tools/dhs_sim/v2_dhs.hpp"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::system_clock;

// The build passes in the path of the decoder binary through this macro.
constexpr const char* kDecode = KORVANE_DECODE_BINARY;
// The decoder chooses the generation by the destination port: this one means generation 1,
// kTRDPPort generation 2. Most runs pass no port options, so both values have to equal the
// decoder's defaults.
constexpr std::uint16_t kCoCePort = 17224;
constexpr std::uint16_t kTRDPPort = 17225;
const char* const kRSU = "94-85-0501-001";

// --- Frames as a capture holds them ---------------------------------------------------------

void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  // Network byte order, high byte first: 17224 is 0x4348 and is stored as 43 48. The buffer must
  // already reach to at + 1, as nothing is resized here.
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

// Builds the 8-byte header of source port, destination port and length, and leaves the checksum at
// zero. The source port 40000 is expected again in the decoder's header line.
Bytes UDP(const Bytes& payload, std::uint16_t to_port) {
  Bytes udp(8);
  Put16(udp, 0, 40000);
  Put16(udp, 2, to_port);
  // The length field includes the header, so a payload of 69 bytes gives 77.
  Put16(udp, 4, static_cast<std::uint16_t>(payload.size() + 8));
  udp.insert(udp.end(), payload.begin(), payload.end());
  return udp;
}

// A 20-byte header without options. The defaults describe a whole UDP datagram; tests pass other
// values to make a fragment or a packet of another protocol. The header checksum stays zero.
Bytes IPv4(const Bytes& udp, std::uint16_t fragment = 0, std::uint8_t protocol = 17) {
  Bytes ip(20);
  // Version 4 in the high half, and in the low half a header length of 5 words of 4 bytes.
  ip[0] = 0x45;
  Put16(ip, 2, static_cast<std::uint16_t>(udp.size() + 20));
  Put16(ip, 6, fragment);
  ip[8] = 64;
  ip[9] = protocol;
  const std::uint8_t from[] = {10, 0, 0, 20}, to[] = {10, 0, 0, 1};
  std::copy(std::begin(from), std::end(from), ip.begin() + 12);
  std::copy(std::begin(to), std::end(to), ip.begin() + 16);
  ip.insert(ip.end(), udp.begin(), udp.end());
  return ip;
}

Bytes IPv6(const Bytes& udp) {
  Bytes ip(40);
  ip[0] = 0x60;
  // Unlike the IPv4 total length, this field leaves out the 40-byte header.
  Put16(ip, 4, static_cast<std::uint16_t>(udp.size()));
  ip[6] = 17;
  ip[7] = 64;
  // The addresses take bytes 8 to 23 and 24 to 39, so these four assignments make fd00::20 the
  // source and fd00::1 the destination.
  ip[8] = 0xfd;
  ip[23] = 0x20;
  ip[24] = 0xfd;
  ip[39] = 0x01;
  ip.insert(ip.end(), udp.begin(), udp.end());
  return ip;
}

Bytes Ethernet(const Bytes& ip, bool vlan = false) {
  Bytes frame(12, 0x02);
  // The 802.1Q tag, here for VLAN 42, sits between the addresses and the EtherType and moves the
  // rest by 4 bytes. A reader with fixed offsets would miss the IP header.
  if (vlan) frame.insert(frame.end(), {0x81, 0x00, 0x00, 0x2A});
  // The version nibble of the packet selects the EtherType, 0x86DD or 0x0800, so ip must not be
  // empty.
  const bool v6 = (ip[0] >> 4) == 6;
  frame.insert(frame.end(), {static_cast<std::uint8_t>(v6 ? 0x86 : 0x08),
                             static_cast<std::uint8_t>(v6 ? 0xDD : 0x00)});
  frame.insert(frame.end(), ip.begin(), ip.end());
  return frame;
}

Bytes LinuxCooked(const Bytes& ip) {  // tcpdump -i any
  Bytes frame(16, 0);
  // The last two bytes of the 16-byte cooked header hold the protocol. 0x0800 is IPv4, so this
  // helper does not suit the result of IPv6().
  frame[14] = 0x08;
  frame.insert(frame.end(), ip.begin(), ip.end());
  return frame;
}

struct Packet {
  Bytes frame;
  system_clock::time_point time;
  std::uint32_t snap = 0;  // 0: whole frame
};

system_clock::time_point CaptureTime(int i) {
  // Packets are 250 ms apart, so each has its own time with a fraction of a second; packet 3 comes
  // 750 ms after packet 0. The tests use this to match a document to its packet.
  return system_clock::time_point(1'765'789'716s + 250ms * i);
}

void WritePcap(const std::filesystem::path& path, int link_type,
               const std::vector<Packet>& packets) {
  // A handle without a device, which just tells libpcap the link type, snap length and timestamp
  // precision to put in the file header.
  pcap_t* dead =
      pcap_open_dead_with_tstamp_precision(link_type, 65535, PCAP_TSTAMP_PRECISION_MICRO);
  pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
  // In a helper, ASSERT returns from the helper alone; the calling test carries on with the
  // failure recorded.
  ASSERT_NE(dumper, nullptr) << pcap_geterr(dead);
  for (const auto& p : packets) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(p.time.time_since_epoch());
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(us.count() / 1'000'000);
    header.ts.tv_usec = static_cast<suseconds_t>(us.count() % 1'000'000);
    header.len = static_cast<bpf_u_int32>(p.frame.size());
    // len is the size on the wire and caplen the part that was kept, and pcap_dump writes caplen
    // bytes. A smaller snap therefore gives a packet that is cut but still tells its true length.
    header.caplen = p.snap != 0 ? p.snap : header.len;
    pcap_dump(reinterpret_cast<u_char*>(dumper), &header, p.frame.data());
  }
  // Closing flushes the file, which must happen before the decoder opens it.
  pcap_dump_close(dumper);
  pcap_close(dead);
}

// pcapng: a section header, one Ethernet interface, one enhanced packet block per packet.
void WritePcapng(const std::filesystem::path& path, const std::vector<Packet>& packets) {
  std::string out;
  // Values go out in the byte order of this machine. That is allowed, because the magic 0x1A2B3C4D
  // in the section header lets a reader detect the order.
  const auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  // Each block gives its total length at the start and again at the end, here 28. The two
  // 0xFFFFFFFF words say that the section length is not specified. The comma operator evaluates
  // from left to right, which keeps the fields in order.
  u32(0x0A0D0D0A), u32(28), u32(0x1A2B3C4D), u16(1), u16(0), u32(0xFFFFFFFF), u32(0xFFFFFFFF),
      u32(28);
  // Without a timestamp option the interface has pcapng's default resolution of microseconds,
  // which matches the packet times below.
  u32(1), u32(20), u16(DLT_EN10MB), u16(0), u32(65535), u32(20);
  for (const auto& p : packets) {
    // Packet data is padded to a multiple of 4 bytes: a frame of 111 bytes takes 112, and its
    // block is 32 + 112 = 144 bytes long. The 32 are seven words before the data and the closing
    // length after it.
    const auto padded = static_cast<std::uint32_t>((p.frame.size() + 3) / 4 * 4);
    const std::uint64_t us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(p.time.time_since_epoch()).count());
    // The 64-bit time is stored as two words, upper half first. The two sizes that follow,
    // captured and original, are equal because this writer does not cut packets.
    u32(6), u32(32 + padded), u32(0), u32(static_cast<std::uint32_t>(us >> 32)),
        u32(static_cast<std::uint32_t>(us)), u32(static_cast<std::uint32_t>(p.frame.size())),
        u32(static_cast<std::uint32_t>(p.frame.size()));
    out.append(p.frame.begin(), p.frame.end());
    out.append(padded - p.frame.size(), '\0');
    u32(32 + padded);
  }
  WriteFile(path, out);
}

std::string Hex(const Bytes& bytes, const char* separator = " ") {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The separator goes between bytes, with none at either end, so an empty input gives an empty
    // text.
    if (i != 0) text += separator;
    static constexpr char kDigits[] = "0123456789abcdef";
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// --- What the decoder prints ----------------------------------------------------------------

struct Entry {
  std::string header;  // the "# ..." line
  std::string body;    // the document, or the "error: ..." line
};

// Splits the output at the lines that start with "# ". The lines after such a header are joined
// without their line breaks, and anything before the first header is dropped, so indented output
// has to be checked in the raw text instead.
std::vector<Entry> Entries(const std::string& out) {
  std::vector<Entry> entries;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("# ")) {
      entries.push_back({line, ""});
    } else if (!entries.empty()) {
      entries.back().body += line;
    }
  }
  return entries;
}

struct DecodeRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the binary and collects what it printed. shell_stdin is the path of a file to feed to
// standard input, not the text itself.
DecodeRun Decode(std::vector<std::string> args, const std::string& shell_stdin = "") {
  TempDir dir;
  std::unique_ptr<Process> p;
  if (shell_stdin.empty()) {
    p = std::make_unique<Process>(Process::Options{kDecode, std::move(args), {}, dir.Path()});
  } else {
    std::string command = std::string(kDecode);
    // Single quotes keep spaces and other special characters from the shell, but an argument must
    // not contain a single quote itself.
    for (const auto& a : args) command += " '" + a + "'";
    command += " < '" + shell_stdin + "'";
    p = std::make_unique<Process>(Process::Options{"/bin/sh", {"-c", command}, {}, dir.Path()});
  }
  DecodeRun run;
  // -1 stands for a run without an exit status within 20 s, so it cannot be mistaken for one of
  // the decoder's own codes.
  run.status = p->Wait(20s).value_or(-1);
  run.out = p->StdoutText();
  run.err = p->StderrText();
  return run;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The documents the real service PUTs for `datagrams` sent to its UDP port of `generation`, and
// what it wrote meanwhile (which tells a PUT that failed from a datagram that was not taken).
struct ServiceRun {
  std::vector<std::string> puts;
  std::string output;
};
ServiceRun ServicePuts(int generation, const std::vector<Bytes>& datagrams, std::size_t documents) {
  ServiceSetup s;
  PutRecorder sink(204);
  s.env["KAVU_RSU_ZRT_TYPE"] = generation == 1 ? "zeph23m" : "zephm4";
  // The variable overrides out_endpoint from the written configuration, so that the PUTs arrive at
  // the recorder.
  s.env["KORVANE__OUT_ENDPOINT"] = sink.URL();
  s.WriteConfig(s.DefaultConfig());
  auto service = s.Start();
  // UDP has no connection: a datagram sent before the port is open would be lost without any error
  // here.
  EXPECT_TRUE(service->WaitForOutput("starting udp listener", 10s)) << service->Output();
  for (const auto& d : datagrams) {
    UDPSend(generation == 1 ? s.coce_port : s.trdp_port, d);
    std::this_thread::sleep_for(5ms);  // the listener keeps no backlog of its own
  }
  // Waits for the documents before SIGTERM, so that stopping the service does not cut off PUTs
  // still on their way.
  EXPECT_TRUE(sink.WaitFor(documents, 10s)) << service->Output();
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(15s), 0) << service->Output();
  ServiceRun run;
  // The service received the datagrams just now, not at the capture times, so the timestamps are
  // removed before comparing.
  for (const auto& r : sink.AllReceived()) run.puts.push_back(WithoutTimestamps(r.body));
  run.output = service->Output();
  return run;
}

TEST(Decode, PrintsWhatTheServicePutsAndTheErrorsOfWhatItDrops) {
  // A mixed capture as on a train's switch: CoCe and TRDP traffic, and something else.
  tools::V1DHS v1(7);
  tools::V2DHS v2(7);
  const auto start = system_clock::time_point(1'765'789'716s);
  std::vector<Bytes> v1_datagrams, v2_datagrams;
  // The order fixes the indexes checked below: entries 0 to 3 are PD0C, 4 is MD0C and 5 has a
  // wrong size. Generation 2 follows with 6 normal, 7 unsupported, 8 truncated and 9 normal.
  for (int i = 0; i < 4; ++i) {
    const auto pd0c = dhs::v1::EncodePD0CMessage(v1.NextPD0C(start + 1s * i));
    v1_datagrams.emplace_back(pd0c.begin(), pd0c.end());
  }
  const auto md0c = dhs::v1::EncodeMD0CMessage(v1.NextMD0C(start));
  v1_datagrams.emplace_back(md0c.begin(), md0c.end());
  v1_datagrams.push_back(v1.NextBadSize());
  v2_datagrams.push_back(v2.Next(start, tools::V2Kind::kNormal).bytes);
  v2_datagrams.push_back(v2.Next(start + 1s, tools::V2Kind::kUnsupported).bytes);
  v2_datagrams.push_back(v2.Next(start + 2s, tools::V2Kind::kTruncated).bytes);
  v2_datagrams.push_back(v2.Next(start + 3s, tools::V2Kind::kNormal).bytes);

  std::vector<Packet> packets;
  // Runs on through both loops, so entry i has the time CaptureTime(i). That holds because the two
  // packets that give no entry come last.
  int n = 0;
  for (const auto& d : v1_datagrams)
    packets.push_back({Ethernet(IPv4(UDP(d, kCoCePort))), CaptureTime(n++)});
  for (const auto& d : v2_datagrams)
    packets.push_back({Ethernet(IPv4(UDP(d, kTRDPPort))), CaptureTime(n++)});
  packets.push_back({Ethernet(IPv4(UDP({1, 2, 3}, 53))), CaptureTime(n++)});
  packets.push_back({Ethernet(IPv4(Bytes(20, 0), 0, 6)), CaptureTime(n++)});  // TCP
  TempDir dir;
  WritePcap(dir.Path() / "train.pcap", DLT_EN10MB, packets);

  const DecodeRun run = Decode({"--rsu", kRSU, (dir.Path() / "train.pcap").string()});
  EXPECT_EQ(run.status, 1) << "datagrams the service drops make the run fail\n" << run.err;
  const auto entries = Entries(run.out);
  // Dropped datagrams get an entry as well, with an error for a body. The packets for port 53 and
  // for TCP do not; they appear in the summary.
  ASSERT_EQ(entries.size(), v1_datagrams.size() + v2_datagrams.size()) << run.out;

  std::vector<std::string> v1_documents, v2_documents;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // Each document carries the time its packet was captured.
    if (e.body.starts_with("{")) {
      EXPECT_NE(e.body.find(devicestatus::ToStatusTimestamp(CaptureTime(static_cast<int>(i)))),
                std::string::npos)
          << e.body;
      (i < v1_datagrams.size() ? v1_documents : v2_documents).push_back(WithoutTimestamps(e.body));
    }
  }
  EXPECT_NE(entries[0].header.find("10.0.0.20:40000 > 10.0.0.1:17224 69 bytes generation 1: "
                                   "datagram pd0c ok"),
            std::string::npos)
      << entries[0].header;
  EXPECT_NE(entries[4].header.find("94 bytes generation 1: datagram md0c ok"), std::string::npos)
      << entries[4].header;
  EXPECT_NE(entries[5].header.find("generation 1: datagram unknown nok"), std::string::npos);
  EXPECT_EQ(entries[5].body,
            "error: Dropping message with invalid size " + std::to_string(v1_datagrams[5].size()));
  EXPECT_NE(entries[7].header.find("generation 2: datagram dhs_trdp nok"), std::string::npos);
  EXPECT_TRUE(entries[7].body.starts_with("error: unsupported FDU data")) << entries[7].body;
  EXPECT_TRUE(entries[8].body.starts_with("error: ")) << entries[8].body;
  // The counts follow from the input: 5 documents of generation 1 and 2 of generation 2, and one
  // error each for the bad size, the unsupported and the truncated datagram.
  EXPECT_NE(run.err.find("7 documents, 3 errors; skipped 1: UDP port 53 is neither the CoCe port "
                         "17224 nor the TRDP port 17225; skipped 1: not UDP (IP protocol 6)"),
            std::string::npos)
      << run.err;

  // The service itself, fed the same datagrams, PUTs the same documents.
  const ServiceRun v1_run = ServicePuts(1, v1_datagrams, v1_documents.size());
  // Generation 1 is compared without regard to order, generation 2 below in the order of arrival.
  EXPECT_EQ(Sorted(v1_documents), Sorted(v1_run.puts)) << v1_run.output;
  const ServiceRun v2_run = ServicePuts(2, v2_datagrams, v2_documents.size());
  EXPECT_EQ(v2_documents, v2_run.puts) << v2_run.output;
}

// --- Every input form gives the same document ----------------------------------------------

struct InputCase {
  // Also becomes part of the test's name, where GoogleTest accepts letters and digits but no
  // spaces or hyphens.
  std::string name;
  // Writes the input for `pd0c` into `dir` and gives the decoder's arguments.
  std::function<std::vector<std::string>(const std::filesystem::path& dir, const Bytes& pd0c)>
      write;
  bool stamped;  // the document carries the capture time
};

// What a test listing or a failure shows of a case (instead of its bytes).
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

// Puts the vehicle number in front, so that the document can be compared with one built for kRSU.
std::vector<std::string> Args(std::vector<std::string> more) {
  std::vector<std::string> args = {"--rsu", kRSU};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Each case wraps the same PD0C datagram in another kind of file. The captures differ in link
// layer, IP version or file format, while the last two hold the bare bytes without any packet
// around them.
const InputCase kInputs[] = {
    {"EthernetPcap",
     [](const auto& dir, const Bytes& d) {
       WritePcap(dir / "c", DLT_EN10MB, {{Ethernet(IPv4(UDP(d, kCoCePort))), CaptureTime(0)}});
       return Args({(dir / "c").string()});
     },
     true},
    {"VlanTaggedPcap",
     [](const auto& dir, const Bytes& d) {
       WritePcap(dir / "c", DLT_EN10MB,
                 {{Ethernet(IPv4(UDP(d, kCoCePort)), true), CaptureTime(0)}});
       return Args({(dir / "c").string()});
     },
     true},
    {"LinuxCookedPcap",
     [](const auto& dir, const Bytes& d) {
       WritePcap(dir / "c", DLT_LINUX_SLL,
                 {{LinuxCooked(IPv4(UDP(d, kCoCePort))), CaptureTime(0)}});
       return Args({(dir / "c").string()});
     },
     true},
    {"RawIpPcap",
     [](const auto& dir, const Bytes& d) {
       // There is no link header at all here; the packet data starts with the IP header.
       WritePcap(dir / "c", DLT_RAW, {{IPv4(UDP(d, kCoCePort)), CaptureTime(0)}});
       return Args({(dir / "c").string()});
     },
     true},
    {"Ipv6Pcap",
     [](const auto& dir, const Bytes& d) {
       WritePcap(dir / "c", DLT_EN10MB, {{Ethernet(IPv6(UDP(d, kCoCePort))), CaptureTime(0)}});
       return Args({(dir / "c").string()});
     },
     true},
    {"Pcapng",
     [](const auto& dir, const Bytes& d) {
       WritePcapng(dir / "c", {{Ethernet(IPv4(UDP(d, kCoCePort))), CaptureTime(0)}});
       return Args({(dir / "c").string()});
     },
     true},
    {"OtherPortsGiven",
     [](const auto& dir, const Bytes& d) {
       // Port 5000 is not one of the defaults, so the datagram is recognized only because the
       // options say what the port means.
       WritePcap(dir / "c", DLT_EN10MB, {{Ethernet(IPv4(UDP(d, 5000))), CaptureTime(0)}});
       return Args({"--coce-port", "5000", "--trdp-port", "5001", (dir / "c").string()});
     },
     true},
    {"HexLines",
     [](const auto& dir, const Bytes& d) {
       // The comment line and the blank line must be skipped. Text has no port to tell the
       // generation by, so the option has to supply it.
       WriteFile(dir / "h", "# PD0C copied from a terminal\n\n" + Hex(d, ":") + "\n");
       return Args({"--generation", "1", (dir / "h").string()});
     },
     false},
    {"RawBytes",
     [](const auto& dir, const Bytes& d) {
       // Needs --format raw so that the bytes are taken as the datagram itself and not as hex
       // text.
       WriteFile(dir / "r", std::string(d.begin(), d.end()));
       return Args({"--generation", "1", "--format", "raw", (dir / "r").string()});
     },
     false},
};

class DecodeInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(DecodeInput, GivesTheDocumentOfTheDatagram) {
  tools::V1DHS v1(3);
  const auto pd0c_array = dhs::v1::EncodePD0CMessage(v1.NextPD0C(CaptureTime(0)));
  const Bytes pd0c(pd0c_array.begin(), pd0c_array.end());

  TempDir dir;
  const DecodeRun run = Decode(GetParam().write(dir.Path(), pd0c));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto entries = Entries(run.out);
  ASSERT_EQ(entries.size(), 1u) << run.out;
  EXPECT_NE(entries[0].header.find("69 bytes generation 1: datagram pd0c ok"), std::string::npos)
      << entries[0].header;

  // The document is the one the service's PD0C handler builds from the same bytes.
  const auto expected_document = dhs::v1::DatagramToJSON(pd0c, kRSU, CaptureTime(0));
  ASSERT_TRUE(expected_document.has_value());
  const std::string& expected = *expected_document;
  if (GetParam().stamped) {
    EXPECT_EQ(entries[0].body, expected);
  } else {
    // Hex text and raw bytes hold no capture time, so the timestamps of the two documents differ
    // and are left out.
    EXPECT_EQ(WithoutTimestamps(entries[0].body), WithoutTimestamps(expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, DecodeInput, ::testing::ValuesIn(kInputs),
                         [](const auto& param_info) { return param_info.param.name; });

// --- What the decoder refuses --------------------------------------------------------------

TEST(Decode, StandardInputAndPrettyOutput) {
  TempDir dir;
  const auto md0c = dhs::v1::EncodeMD0CMessage(tools::V1DHS(5).NextMD0C(CaptureTime(0)));
  WriteFile(dir.Path() / "md0c.hex", Hex(Bytes(md0c.begin(), md0c.end())) + "\n");
  const DecodeRun run =
      Decode({"--generation", "1", "--pretty", "-"}, (dir.Path() / "md0c.hex").string());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // No --rsu is given, so the number is printed as "unknown". For text input the header names the
  // line instead of addresses and ports.
  EXPECT_NE(run.out.find("# line 1 94 bytes generation 1: datagram md0c ok\n{\n  \"ZRT-Header\": "
                         "{\n    \"rollingStockNumber\": \"unknown\""),
            std::string::npos)
      << run.out;
}

TEST(Decode, PacketsThatHoldNoWholeDatagramAreCountedAsSkipped) {
  // A datagram of zeros with the right size is enough to be decoded, since this test is about the
  // packets around it.
  const Bytes pd0c(dhs::v1::kPD0CMessageSize, 0);
  TempDir dir;
  const auto frame = Ethernet(IPv4(UDP(pd0c, kCoCePort)));
  // 0x2000 is the "more fragments" flag with offset 0. The second packet loses its last 10 bytes,
  // which all belong to the datagram, hence 59 of 69. Just the third one is complete.
  WritePcap(dir.Path() / "c", DLT_EN10MB,
            {{Ethernet(IPv4(UDP(pd0c, kCoCePort), 0x2000)), CaptureTime(0)},  // first fragment
             {frame, CaptureTime(1), static_cast<std::uint32_t>(frame.size() - 10)},  // snap length
             {frame, CaptureTime(2)}});
  const DecodeRun run = Decode({(dir.Path() / "c").string()});
  // Skipped packets are counted but are not errors, so the run still ends with 0.
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Entries(run.out).size(), 1u) << run.out;
  EXPECT_NE(run.err.find("skipped 1: IP fragment"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("skipped 1: datagram of 69 bytes cut to 59 in the capture"),
            std::string::npos)
      << run.err;
}

TEST(Decode, RefusesWhatItCannotRead) {
  TempDir dir;
  WriteFile(dir.Path() / "hex", "0c 00 zz\n");
  WritePcap(dir.Path() / "wifi", DLT_IEEE802_11, {{Bytes(40, 0), CaptureTime(0)}});
  // 138 digits are 69 bytes, the size of a PD0C datagram, so the content is fine and the lack of a
  // port is what fails.
  WriteFile(dir.Path() / "pd0c.hex", std::string(138, '0') + "\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 2 means that the arguments or the file could not be used at all. Status 1 means that
  // the input was read but a datagram in it gave an error. The column counts from 1: in "0c 00 zz"
  // the first z is the seventh character.
  const Case cases[] = {
      {{(dir.Path() / "missing").string()}, 2, "No such file or directory"},
      {{"--format", "hex", (dir.Path() / "hex").string()}, 2, "'z' at column 7 is not a hex digit"},
      {{(dir.Path() / "wifi").string()}, 2, "is not one a DHS capture comes in"},
      {{(dir.Path() / "pd0c.hex").string()}, 1, "no UDP port to choose the generation by"},
      {{"--generation", "3", (dir.Path() / "pd0c.hex").string()}, 2, "--generation"},
      {{}, 2, "file is required"},
  };
  for (const auto& c : cases) {
    const DecodeRun run = Decode(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // Errors about a datagram go to one stream and errors about the run to another, so both are
    // searched.
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
  }
}

TEST(HexLine, ReadsBytesInTheWaysTheyAreCopied) {
  using tools::decode::ParseHexLine;
  // The result has two levels: the outer one fails on malformed text, and the inner one is empty
  // for a line with nothing to decode, such as a blank line or a comment.
  EXPECT_EQ(ParseHexLine("0c 00 FF")->value(), (Bytes{0x0c, 0x00, 0xff}));
  // The trailing carriage return of a file with Windows line endings is ignored.
  EXPECT_EQ(ParseHexLine("0c:00:ff\r")->value(), (Bytes{0x0c, 0x00, 0xff}));
  EXPECT_EQ(ParseHexLine("  0c00ff")->value(), (Bytes{0x0c, 0x00, 0xff}));
  EXPECT_FALSE(ParseHexLine("   ")->has_value());
  EXPECT_FALSE(ParseHexLine("# comment 0c")->has_value());
  EXPECT_FALSE(ParseHexLine("0c 0").has_value());  // odd number of digits
  EXPECT_FALSE(ParseHexLine("0 c").has_value());   // a byte split by a space
  EXPECT_FALSE(ParseHexLine("0x0c").has_value());
}

}  // namespace
}  // namespace korvane::testsupport
