#pragma once

// The generations of DHS link, one row each: the service, korvane-decode and korvane-dhs-sim all
// read this table, so that a generation is added here and in its own folder, and nowhere else.
//
//   const dhs::Generation& generation = dhs::GenerationOf(dhs::Version::kV2);
//   auto link = generation.start(setup, config);     // the link, delivering to setup.output
//   auto decoded = generation.decode(bytes, "94-85-0501-001", handled_at);  // as the link would
// A row says which train types the generation serves, the configuration section that says
// where its link receives, how that configuration is checked, how the link is started and how
// one datagram is decoded, and what the bench tools call it.
// Thread-safety: the table is immutable; a row's functions are called as the link's own are.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/datagram.hpp"
#include "common/error.hpp"
#include "common/fatal.hpp"
#include "common/wait_group.hpp"
#include "devicestatus/output.hpp"
#include "dhs/shared/link.hpp"
#include "dhs/v1/dhs_v1.hpp"
#include "udp/address.hpp"

namespace korvane::dhs {

// The generation of the DHS link: first (CoCe datagrams) or second (TRDP frames).
enum class Version { kV1, kV2 };

// Every generation's configuration sections, as the service configuration holds them.
struct LinkSections {
  v1::DHSConfig dhs;
  LinkReceptionConfig dhs_trdp;
  LinkReceptionConfig coce;
};

// Their key names, in the order the configuration file shows them.
template <typename V>
void DescribeLinks(V& v, LinkSections& c) {
  v("dhs", c.dhs);
  v("dhs_trdp", c.dhs_trdp);
  v("coce", c.coce);
}

// The reception the configured address list and interface of a link ask for (`key` names the
// section in errors, as "dhs_trdp"); nullopt when neither is set, the listener then binds every
// address as it always did.
Result<std::optional<udp::Reception>> LinkReception(std::string_view key,
                                                    const std::vector<std::string>& address,
                                                    const std::string& interface);

// What a link is started with, whatever its generation.
struct LinkSetup {
  std::stop_token stop;
  WaitGroup& wg;
  devicestatus::DocumentOutput& output;  // must outlive the link
  std::string rolling_stock_number;
  ReportFatal report_fatal;
};

// One datagram as a link handles it: the label it is counted under in datagram_total (md0c,
// pd0c, dhs_trdp or unknown) and the document it renders, or the error it logs instead.
struct Decoded {
  std::string_view datagram;
  Result<std::string> document;
};

struct Generation {
  Version version;
  int number;                                     // 1, 2: what the tools' --generation takes
  std::span<const std::string_view> train_types;  // exact, upper-case
  // The link's UDP port: its configuration section, its name in the tools ("CoCe", with the
  // option --coce-port) and the port the bench uses.
  std::string_view reception_section;
  std::string_view port_name;
  std::string_view port_option;
  std::uint16_t bench_port;
  // The start-up checks, called in this order among the others (service_config.hpp): the
  // required port ("coce udp port required"), then its ports' range, then the rest.
  Status (*required)(const LinkSections& config);
  Status (*check_ports)(const LinkSections& config);
  Status (*check_settings)(const LinkSections& config);
  // Binds the listener and starts the link's loops; the listener's error when it cannot.
  Result<std::unique_ptr<Link>> (*start)(const LinkSetup& setup, const LinkSections& config);
  // Handles `datagram` as the link does; the document is stamped with `handled_at`.
  Decoded (*decode)(Bytes datagram, std::string_view rolling_stock_number,
                    std::chrono::system_clock::time_point handled_at);
};

std::span<const Generation> Generations();
// The row of `version`.
const Generation& GenerationOf(Version version);
// The row with `number`, or nullptr.
const Generation* GenerationNumbered(int number);

}  // namespace korvane::dhs
