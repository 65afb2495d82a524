#include "dhs/generations.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <utility>

#include "config/checks.hpp"
#include "dhs/v1/frames.hpp"
#include "dhs/v1/receive_frame.hpp"
#include "dhs/v2/dhs_v2.hpp"
#include "dhs/v2/trdp_receiver.hpp"

namespace korvane::dhs {

Result<std::optional<udp::Reception>> LinkReception(std::string_view key,
                                                    const std::vector<std::string>& address,
                                                    const std::string& interface) {
  auto reception = udp::ParseReception(address);
  if (!reception) return Fail(Error::Wrap(fmt::format("{}.address", key), reception.error()));
  const bool bound = reception->local.s_addr != htonl(INADDR_ANY) || !reception->groups.empty();
  if (!interface.empty()) {
    auto index = udp::InterfaceIndex(interface);
    if (!index) return Fail(Error::Wrap(fmt::format("{}.interface", key), index.error()));
    reception->interface_index = *index;
  } else if (!bound) {
    return std::optional<udp::Reception>();
  }
  return std::optional<udp::Reception>(*reception);
}

namespace {

// First generation: CoCe datagrams in, MD03-0A requests out to the DHS.

constexpr std::array<std::string_view, 3> kV1TrainTypes{"ZEPH23M", "ZEPHM23", "QRX"};

Status V1CheckRequired(const LinkSections& config) {
  if (config.coce.port == 0) return Fail(Error("coce udp port required"));
  return {};
}

Status V1CheckPorts(const LinkSections& config) {
  if (auto s = config::PortInRange("coce.port", config.coce.port); !s) return s;
  // Zero stays accepted: configurations that leave requests unconfigured exist, and the unit
  // still reports what the DHS sends; each request then fails and is logged.
  if (config.dhs.port != 0) {
    if (auto s = config::PortInRange("dhs.port", config.dhs.port); !s) return s;
  }
  return {};
}

Status V1CheckSettings(const LinkSections& config) {
  // Both are periods of the link's timers, which cannot run with zero or less.
  if (auto s = config::PeriodInRange("dhs.timeout_in_seconds", config.dhs.timeout_in_seconds); !s) {
    return s;
  }
  if (auto s = config::PeriodInRange("dhs.request_interval_in_seconds",
                                     config.dhs.request_interval_in_seconds);
      !s) {
    return s;
  }
  // A mistyped group or a missing interface would otherwise leave the link deaf, with no word.
  if (auto r = LinkReception("coce", config.coce.address, config.coce.interface); !r)
    return Fail(r.error());
  return {};
}

Result<std::unique_ptr<Link>> V1Start(const LinkSetup& setup, const LinkSections& config) {
  v1::V1Settings settings;
  settings.co_ce_port = config.coce.port;
  settings.dhs_address = config.dhs.address;
  settings.dhs_port = config.dhs.port;
  settings.timeout = std::chrono::seconds(config.dhs.timeout_in_seconds);
  settings.request_interval = std::chrono::seconds(config.dhs.request_interval_in_seconds);
  auto reception = LinkReception("coce", config.coce.address, config.coce.interface);
  if (!reception) return Fail(reception.error());
  settings.reception = *reception;
  auto link = v1::DHSV1(setup.stop, setup.wg, settings, setup.output, setup.rolling_stock_number,
                        setup.report_fatal);
  if (!link) return Fail(link.error());
  return std::unique_ptr<Link>(std::move(*link));
}

Decoded V1Decode(Bytes datagram, std::string_view rolling_stock_number,
                 std::chrono::system_clock::time_point handled_at) {
  // The link's choice: the size alone tells MD0C from PD0C, every other size is dropped.
  const v1::FrameKind* kind = v1::FrameKindOfSize(datagram.size());
  if (kind == nullptr) {
    return {.datagram = "unknown",
            .document = Fail(Errorf("Dropping message with invalid size {}", datagram.size()))};
  }
  return {.datagram = kind->datagram,
          .document = v1::DatagramToJSON(datagram, rolling_stock_number, handled_at)};
}

// Second generation: TRDP process-data frames with FDU blocks.

constexpr std::array<std::string_view, 1> kV2TrainTypes{"ZEPHM4"};

Status V2CheckRequired(const LinkSections& config) {
  if (config.dhs_trdp.port == 0) return Fail(Error("dhs tdrp udp port required"));
  return {};
}

Status V2CheckPorts(const LinkSections& config) {
  return config::PortInRange("dhs_trdp.port", config.dhs_trdp.port);
}

Status V2CheckSettings(const LinkSections& config) {
  if (auto r = LinkReception("dhs_trdp", config.dhs_trdp.address, config.dhs_trdp.interface); !r)
    return Fail(r.error());
  return {};
}

Result<std::unique_ptr<Link>> V2Start(const LinkSetup& setup, const LinkSections& config) {
  auto reception = LinkReception("dhs_trdp", config.dhs_trdp.address, config.dhs_trdp.interface);
  if (!reception) return Fail(reception.error());
  auto link = v2::DHSV2(setup.stop, setup.wg, config.dhs_trdp.port, setup.output,
                        setup.rolling_stock_number, SystemWallClock(), "0.0.0.0", *reception);
  if (!link) return Fail(link.error());
  return std::unique_ptr<Link>(std::move(*link));
}

Decoded V2Decode(Bytes datagram, std::string_view rolling_stock_number,
                 std::chrono::system_clock::time_point handled_at) {
  return {.datagram = "dhs_trdp",
          .document = v2::DatagramToJSON(datagram, rolling_stock_number, handled_at)};
}

constexpr std::array kGenerations{
    Generation{.version = Version::kV1,
               .number = 1,
               .train_types = kV1TrainTypes,
               .reception_section = "coce",
               .port_name = "CoCe",
               .port_option = "coce-port",
               .bench_port = 17224,
               .required = V1CheckRequired,
               .check_ports = V1CheckPorts,
               .check_settings = V1CheckSettings,
               .start = V1Start,
               .decode = V1Decode},
    Generation{.version = Version::kV2,
               .number = 2,
               .train_types = kV2TrainTypes,
               .reception_section = "dhs_trdp",
               .port_name = "TRDP",
               .port_option = "trdp-port",
               .bench_port = 17225,
               .required = V2CheckRequired,
               .check_ports = V2CheckPorts,
               .check_settings = V2CheckSettings,
               .start = V2Start,
               .decode = V2Decode},
};

constexpr bool RowsInVersionOrder() {
  for (std::size_t i = 0; i < kGenerations.size(); ++i) {
    if (kGenerations[i].version != static_cast<Version>(i)) return false;
  }
  return true;
}
static_assert(RowsInVersionOrder(), "row i is the generation of Version i");

}  // namespace

std::span<const Generation> Generations() { return kGenerations; }

const Generation& GenerationOf(Version version) {
  return kGenerations[static_cast<std::size_t>(version)];
}

const Generation* GenerationNumbered(int number) {
  for (const Generation& g : kGenerations) {
    if (g.number == number) return &g;
  }
  return nullptr;
}

}  // namespace korvane::dhs
