// korvane-decode: what korvane makes of datagrams captured on a train. For each datagram it prints
// the device-status document the service would PUT, or the decode error it would log and count.

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devicestatus/device_status.hpp"
#include "logging/config.hpp"
#include "tools/decode/capture.hpp"
#include "tools/decode/service_decode.hpp"

namespace {

using korvane::tools::decode::Captured;
using korvane::tools::decode::Generation;
using korvane::tools::decode::InputFormat;

struct Options {
  std::vector<std::string> files;
  InputFormat format = InputFormat::kAuto;
  std::string generation = "auto";
  std::uint16_t coce_port = 17224;
  std::uint16_t trdp_port = 17225;
  std::string rsu;
  bool pretty = false;
};

struct Totals {
  std::size_t documents = 0;
  std::size_t errors = 0;
  std::map<std::string, std::size_t> skipped;  // reason to count
};

// "2026-12-15T08:48:36.705Z", the service's timestamp text.
std::string TimeText(const Captured& c) {
  return c.time ? korvane::devicestatus::ToStatusTimestamp(*c.time) : std::string("-");
}

// The generation that handles `c`, or the reason no link of the service would see it.
std::optional<Generation> GenerationFor(const Options& o, const Captured& c, std::string& why) {
  if (o.generation == "1") return Generation::kFirst;
  if (o.generation == "2") return Generation::kSecond;
  if (!c.destination_port) {
    why = "no UDP port to choose the generation by: give --generation 1 or 2";
    return std::nullopt;
  }
  if (*c.destination_port == o.coce_port) return Generation::kFirst;
  if (*c.destination_port == o.trdp_port) return Generation::kSecond;
  why = fmt::format("UDP port {} is neither the CoCe port {} nor the TRDP port {}",
                    *c.destination_port, o.coce_port, o.trdp_port);
  return std::nullopt;
}

void Print(const Options& o, const Captured& c, Totals& totals) {
  std::string why = c.skipped;
  std::optional<Generation> generation;
  if (why.empty()) generation = GenerationFor(o, c, why);
  if (!generation) {
    // A capture of a busy interface holds much besides the DHS; count it, do not print it.
    if (c.destination_port || !c.skipped.empty() || c.time) {
      ++totals.skipped[why];
      return;
    }
    ++totals.errors;
    fmt::print("# {} {} bytes\nerror: {}\n", c.position, c.payload.size(), why);
    return;
  }
  const auto outcome = korvane::tools::decode::DecodeAsService(
      *generation, c.payload, o.rsu, c.time.value_or(std::chrono::system_clock::now()));
  std::string where = c.position;
  if (c.time) where += " " + TimeText(c);
  if (!c.source.empty()) where += " " + c.source + " > " + c.destination;
  fmt::print("# {} {} bytes generation {}: datagram {} {}\n", where, c.payload.size(),
             *generation == Generation::kFirst ? 1 : 2, outcome.datagram,
             outcome.ok ? "ok" : "nok");
  if (!outcome.ok) {
    ++totals.errors;
    fmt::print("error: {}\n", outcome.error);
    return;
  }
  ++totals.documents;
  if (o.pretty) {
    fmt::print("{}\n", nlohmann::ordered_json::parse(outcome.document).dump(2));
  } else {
    fmt::print("{}\n", outcome.document);
  }
}

int Run(int argc, char** argv) {
  Options o;
  if (const char* rsu = std::getenv("KAVU_RSU_NR")) o.rsu = rsu;
  if (o.rsu.empty()) o.rsu = "unknown";

  CLI::App app(
      "Prints, for each datagram captured on a train, the device-status document korvane would PUT,"
      " or the decode error it would log and count.\n"
      "FILE is a pcap or pcapng capture (tcpdump -w), a file of hex lines (one datagram per line)"
      " or raw bytes (one datagram); - reads standard input.",
      "korvane-decode");
  app.add_option("file", o.files, "capture, hex or raw file")->required();
  std::string format = "auto";
  app.add_option("--format", format, "auto, pcap (also pcapng), hex or raw")
      ->check(CLI::IsMember({"auto", "pcap", "hex", "raw"}))
      ->capture_default_str();
  app.add_option("--generation", o.generation,
                 "1 (CoCe: MD0C, PD0C), 2 (TRDP) or auto: by the UDP destination port")
      ->check(CLI::IsMember({"auto", "1", "2"}))
      ->capture_default_str();
  app.add_option("--coce-port", o.coce_port, "UDP port of the first generation")
      ->capture_default_str();
  app.add_option("--trdp-port", o.trdp_port, "UDP port of the second generation")
      ->capture_default_str();
  app.add_option("--rsu", o.rsu, "rolling-stock number in the documents (default $KAVU_RSU_NR)");
  app.add_flag("--pretty", o.pretty, "indent the documents");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    fmt::print("{}", app.help());
    return 0;
  } catch (const CLI::ParseError& e) {
    fmt::print(stderr, "korvane-decode: {}\n\n{}", e.what(), app.help());
    return 2;
  }

  const std::map<std::string, InputFormat> formats{{"auto", InputFormat::kAuto},
                                                   {"pcap", InputFormat::kPcap},
                                                   {"hex", InputFormat::kHex},
                                                   {"raw", InputFormat::kRaw}};
  o.format = formats.at(format);

  // The service's handlers log as they would in the service; here the printout says it all.
  korvane::logging::Config quiet{.stdout_level = "panic", .disable_stdout = true};
  korvane::logging::InitLogger(quiet);

  Totals totals;
  bool unreadable = false;
  for (const auto& file : o.files) {
    const auto status = korvane::tools::decode::ForEachDatagram(
        file, o.format, [&](const Captured& c) { Print(o, c, totals); });
    if (!status) {
      std::fflush(stdout);
      fmt::print(stderr, "korvane-decode: {}\n", status.error());
      unreadable = true;
    }
  }
  std::string skipped;
  for (const auto& [why, n] : totals.skipped) skipped += fmt::format("; skipped {}: {}", n, why);
  std::fflush(stdout);
  fmt::print(stderr, "{} documents, {} errors{}\n", totals.documents, totals.errors, skipped);
  if (unreadable) return 2;
  return totals.errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {  // out of memory, or standard output gone
    std::fprintf(stderr, "korvane-decode: %s\n", e.what());
    return 2;
  }
}
