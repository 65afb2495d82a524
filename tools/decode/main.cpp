// korvane-decode: what korvane makes of datagrams captured on a train. For each datagram it prints
// the device-status document the service would PUT, or the decode error it would log and count.

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "devicestatus/device_status.hpp"
#include "logging/config.hpp"
#include "tools/decode/capture.hpp"
#include "tools/decode/service_decode.hpp"

namespace {

using korvane::tools::decode::Captured;
using korvane::tools::decode::InputFormat;

struct Options {
  std::vector<std::string> files;
  InputFormat format = InputFormat::kAuto;
  std::string generation = "auto";
  // The UDP port of each generation, in the order of the generations' table.
  std::vector<std::uint16_t> ports;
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

using korvane::dhs::Generation;
using korvane::dhs::Generations;

// "1 or 2": the generations' numbers.
std::string GenerationNumbers(std::string_view last_separator) {
  std::string numbers;
  const auto all = Generations();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Only the last gap gets `last_separator`: for three generations numbered 1 to 3 and " or "
    // the text is "1, 2 or 3".
    if (i > 0) numbers += i + 1 == all.size() ? last_separator : std::string_view(", ");
    numbers += std::to_string(all[i].number);
  }
  return numbers;
}

// The generation that handles `c`, or the reason no link of the service would see it.
const Generation* GenerationFor(const Options& o, const Captured& c, std::string& why) {
  // An explicit number wins over the port, so it also serves hex and raw input; "auto" equals no
  // number and falls through to the port.
  for (const Generation& g : Generations()) {
    if (o.generation == std::to_string(g.number)) return &g;
  }
  if (!c.destination_port) {
    why = fmt::format("no UDP port to choose the generation by: give --generation {}",
                      GenerationNumbers(" or "));
    return nullptr;
  }
  // Collects the ports that did not match while searching, so the reason can name them. Print uses
  // that text as a map key, which groups packets to the same foreign port in one count.
  std::string ports;
  for (std::size_t i = 0; i < Generations().size(); ++i) {
    const Generation& g = Generations()[i];
    if (*c.destination_port == o.ports[i]) return &g;
    ports += fmt::format("{} the {} port {}", i == 0 ? "neither" : " nor", g.port_name, o.ports[i]);
  }
  why = fmt::format("UDP port {} is {}", *c.destination_port, ports);
  return nullptr;
}

// Each call that returns has added to one count: skipped, errors or documents. A skip reason from
// the capture takes precedence, and GenerationFor runs only without one.
void Print(const Options& o, const Captured& c, Totals& totals) {
  std::string why = c.skipped;
  const Generation* generation = nullptr;
  if (why.empty()) generation = GenerationFor(o, c, why);
  if (generation == nullptr) {
    // A capture of a busy interface holds much besides the DHS; count it, do not print it.
    if (c.destination_port || !c.skipped.empty() || c.time) {
      ++totals.skipped[why];
      return;
    }
    // Only hex and raw input gets here: it has no port, time or skip reason, and without
    // --generation nothing says how to decode it. It counts as an error and so affects the exit
    // code, which skipped packets do not.
    ++totals.errors;
    fmt::print("# {} {} bytes\nerror: {}\n", c.position, c.payload.size(), why);
    return;
  }
  // Hex and raw input has no capture time, so it is handled as of now and its document can differ
  // from run to run.
  const auto outcome = korvane::tools::decode::DecodeAsService(
      *generation, c.payload, o.rsu, c.time.value_or(std::chrono::system_clock::now()));
  std::string where = c.position;
  if (c.time) where += " " + TimeText(c);
  if (!c.source.empty()) where += " " + c.source + " > " + c.destination;
  fmt::print("# {} {} bytes generation {}: datagram {} {}\n", where, c.payload.size(),
             generation->number, outcome.datagram, outcome.ok ? "ok" : "nok");
  if (!outcome.ok) {
    ++totals.errors;
    fmt::print("error: {}\n", outcome.error);
    return;
  }
  ++totals.documents;
  if (o.pretty) {
    // ordered_json keeps the keys in the order of the compact document; plain json would sort
    // them.
    fmt::print("{}\n", nlohmann::ordered_json::parse(outcome.document).dump(2));
  } else {
    fmt::print("{}\n", outcome.document);
  }
}

// Returns 0 when every datagram that was not skipped gave a document, 1 when one failed to decode,
// and 2 for bad usage or unreadable input, which outranks decode errors.
int Run(int argc, char** argv) {
  Options o;
  // Read before parsing, so that --rsu overrides it; an empty variable counts as unset.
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
  std::vector<std::string> generations{"auto"};
  for (const Generation& g : Generations()) generations.push_back(std::to_string(g.number));
  app.add_option("--generation", o.generation,
                 fmt::format("{} or auto: by the UDP destination port", GenerationNumbers(", ")))
      ->check(CLI::IsMember(generations))
      ->capture_default_str();
  // CLI11 keeps a reference to each element of `ports` until parse() writes through it. Without
  // the reserve, a later push_back could move the vector and leave the earlier options pointing at
  // freed memory.
  o.ports.reserve(Generations().size());
  for (const Generation& g : Generations()) {
    o.ports.push_back(g.bench_port);
    app.add_option(fmt::format("--{}", g.port_option), o.ports.back(),
                   fmt::format("UDP port of generation {} ({})", g.number, g.port_name))
        ->capture_default_str();
  }
  app.add_option("--rsu", o.rsu, "rolling-stock number in the documents (default $KAVU_RSU_NR)");
  app.add_flag("--pretty", o.pretty, "indent the documents");
  // CallForHelp is itself a ParseError, so its handler has to come first, or --help would end as a
  // usage error with 2.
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
  // at() finds every value that gets here, since IsMember lets through the same four names.
  o.format = formats.at(format);

  // The service's handlers log as they would in the service; here the printout says it all.
  korvane::logging::Config quiet{.stdout_level = "panic", .disable_stdout = true};
  korvane::logging::InitLogger(quiet);

  Totals totals;
  bool unreadable = false;
  for (const auto& file : o.files) {
    const auto status = korvane::tools::decode::ForEachDatagram(
        file, o.format, [&](const Captured& c) { Print(o, c, totals); });
    // A failed file does not stop the ones after it. Flushing first keeps the message behind the
    // documents already printed when both streams share a terminal.
    if (!status) {
      std::fflush(stdout);
      fmt::print(stderr, "korvane-decode: {}\n", status.error());
      unreadable = true;
    }
  }
  std::string skipped;
  for (const auto& [why, n] : totals.skipped) skipped += fmt::format("; skipped {}: {}", n, why);
  std::fflush(stdout);
  // Goes to standard error, so the documents can be piped on without it, for example "3 documents,
  // 1 errors; skipped 12: not UDP (IP protocol 6)".
  fmt::print(stderr, "{} documents, {} errors{}\n", totals.documents, totals.errors, skipped);
  if (unreadable) return 2;
  return totals.errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {  // out of memory, or standard output gone
    // fprintf reports a failed write by its return value, where fmt::print could throw again, this
    // time out of main.
    std::fprintf(stderr, "korvane-decode: %s\n", e.what());
    return 2;
  }
}
