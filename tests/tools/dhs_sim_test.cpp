// The DHS simulator as the service sees it: its datagrams caught on a loopback socket and run
// through the service's own decoders, and its request listener fed a real MD03-0A datagram.
#include <netinet/in.h>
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
#include "dhs/v2/trdp_receiver.hpp"
#include "support/loopback.hpp"
#include "tools/dhs_sim/v1_dhs.hpp"
#include "tools/tool_process.hpp"

namespace korvane::testsupport {
namespace {

constexpr const char* kSim = KORVANE_DHS_SIM_BINARY;

using Datagram = std::vector<std::uint8_t>;

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What the service's first-generation handlers make of one datagram, as a record.
std::optional<devicestatus::DeviceStatus> V1Document(const Datagram& d) {
  const std::string timestamp = devicestatus::ToStatusTimestamp(std::chrono::system_clock::now());
  if (d.size() == dhs::v1::kPD0CMessageSize) {
    auto m = dhs::v1::DecodePD0CMessage(d);
    if (!m) return std::nullopt;
    return dhs::v1::ParsePD0CMessageToDeviceStatus(*m, "94-85-0501-001", timestamp);
  }
  auto m = dhs::v1::DecodeDiagMessage(d);
  if (!m) return std::nullopt;
  return dhs::v1::ParseDiagMessageToDeviceStatus(*m, "94-85-0501-001", timestamp);
}

std::string Property(const devicestatus::DeviceStatus& doc, const std::string& name) {
  for (const auto& p : doc.devices.at(0).properties.value()) {
    if (p.name == name) return p.value;
  }
  return "<absent>";
}

TEST(DhsSim, Generation1SendsPD0CAndMD0CThatTheServiceDecodes) {
  testsupport::UdpPeer service;
  ToolRun sim(kSim, {"--target", service.Address(), "--listen", "none", "--pd0c-rate", "100/s",
                     "--md0c-rate", "40/s", "--count", "14", "--bad-size", "6", "--seed", "7"});
  const auto datagrams = service.ReceiveUpTo(14, 10s);
  ASSERT_EQ(datagrams.size(), 14u) << sim->Output();
  EXPECT_EQ(sim->Wait(10s), 0) << sim->Output();
  EXPECT_EQ(CountOf(sim->StdoutText(), "sent "), 14u) << sim->Output();

  std::size_t pd0c = 0, md0c = 0, bad = 0;
  std::optional<std::uint32_t> last_used;
  std::optional<int> last_life;
  for (const auto& d : datagrams) {
    if (d.size() != dhs::v1::kPD0CMessageSize && d.size() != dhs::v1::kDiagMessageSize) {
      ++bad;
      continue;
    }
    const auto doc = V1Document(d);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->devices.size(), 1u);
    EXPECT_TRUE(doc->devices[0].is_available);
    if (d.size() == dhs::v1::kDiagMessageSize) {
      ++md0c;
      EXPECT_EQ(doc->devices[0].properties->size(), 4u);
      EXPECT_EQ(Property(*doc, "ETH_EMS_Software_version"), "2.4.1");
      EXPECT_EQ(Property(*doc, "ETH_EMS_Serial_number"), "EMS-SIM-000042");
      continue;
    }
    ++pd0c;
    EXPECT_EQ(doc->devices[0].properties->size(), 20u);
    // The counters of a live DHS: the energy used only grows, the life signal rolls on by one.
    const auto m = dhs::v1::DecodePD0CMessage(d).value();
    if (last_used) {
      EXPECT_GE(m.eth_ems_active_energy_used, *last_used);
    }
    if (last_life) {
      EXPECT_EQ(m.life_signal, (*last_life + 1) % 256);
    }
    last_used = m.eth_ems_active_energy_used;
    last_life = m.life_signal;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_LT(std::abs(m.timestamp_seconds - now), 30);
  }
  EXPECT_EQ(bad, 2u);  // after the 6th and the 12th good datagram
  EXPECT_GT(pd0c, md0c);
  EXPECT_GT(md0c, 0u);
}

TEST(DhsSim, Generation1BurstAndOnce) {
  testsupport::UdpPeer service;
  ToolRun burst(kSim, {"--target", service.Address(), "--listen", "none", "--burst", "25",
                       "--count", "25", "--pd0c-rate", "1/h", "--md0c-rate", "1/h"});
  const auto all = service.ReceiveUpTo(25, 10s);
  ASSERT_EQ(all.size(), 25u) << burst->Output();
  EXPECT_EQ(burst->Wait(10s), 0) << burst->Output();

  ToolRun once(kSim, {"--target", service.Address(), "--once", "--bad-size", "3"});
  EXPECT_EQ(once->Wait(10s), 0) << once->Output();
  // The sender has ended, so everything it sent over loopback is queued by now.
  const auto got = service.ReceiveUpTo(4, 0ms);
  ASSERT_EQ(got.size(), 3u) << once->Output();
  EXPECT_EQ(got[0].size(), dhs::v1::kDiagMessageSize);
  EXPECT_EQ(got[1].size(), dhs::v1::kPD0CMessageSize);
  EXPECT_NE(got[2].size(), dhs::v1::kDiagMessageSize);
  EXPECT_NE(got[2].size(), dhs::v1::kPD0CMessageSize);
}

TEST(DhsSim, Generation2SendsTRDPThatTheServiceDecodes) {
  testsupport::UdpPeer service;
  ToolRun sim(kSim, {"--generation", "2", "--target", service.Address(), "--rate", "100/s",
                     "--count", "8", "--unsupported-every", "3", "--truncated-every", "4"});
  const auto datagrams = service.ReceiveUpTo(8, 10s);
  ASSERT_EQ(datagrams.size(), 8u) << sim->Output();
  EXPECT_EQ(sim->Wait(10s), 0) << sim->Output();

  devicestatus::DeviceStatusQueue unused_out(1);
  const auto receiver =
      std::make_unique<dhs::v2::TRDPReceiver>(unused_out, "94-85-0501-001", std::stop_token{});
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    const std::size_t n = i + 1;
    const auto doc = receiver->HandleMessage(datagrams[i]);
    if (n % 3 == 0) {
      ASSERT_FALSE(doc) << n;
      EXPECT_TRUE(doc.error().Is(dhs::v2::kErrUnsupportedFduData)) << n << doc.error().Text();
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

TEST(DhsSim, PrintsTheRequestsItReceives) {
  ToolRun sim(kSim, {"--listen", "127.0.0.1:0", "--pd0c-rate", "0", "--md0c-rate", "0", "--target",
                     "127.0.0.1:9"});
  const int port = sim.PortAfter("listening for MD03-0A requests on 127.0.0.1:");
  ASSERT_GT(port, 0) << sim->Output();

  dhs::v1::RequestMessage request;
  request.timestamp_seconds = 1746789061;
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

  ASSERT_TRUE(sim->WaitForOutput("03 0a 01 68 1d e2 c5 7f ff 07 00 03 00 00 1e ff 00", 5s))
      << sim->Output();
  EXPECT_NE(sim->StdoutText().find("received MD03-0A (30 bytes): id=3 control=0x0a seq=1 "
                                   "time=2025-05-09T11:11:01.499Z ticks=32767 life=7"),
            std::string::npos)
      << sim->StdoutText();
  EXPECT_EQ(CountOf(sim->StdoutText(), "sent "), 0u);

  sim->Signal(SIGINT);
  EXPECT_EQ(sim->Wait(10s), 0) << sim->Output();
}

TEST(DhsSim, OptionsOfTheOtherGenerationAreRefused) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--generation", "2", "--pd0c-rate", "1/s"},
        {"--rate", "1/s"},
        {"--generation", "3"},
        {"--pd0c-rate", "often"},
        {"--target", "127.0.0.1"}}) {
    ToolRun sim(kSim, args);
    EXPECT_EQ(sim->Wait(10s), 2) << args[0] << " " << sim->Output();
  }
}

}  // namespace
}  // namespace korvane::testsupport
