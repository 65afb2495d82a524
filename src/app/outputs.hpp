#pragma once

// The document outputs the service can run, in one table: the first row that the configuration
// asks for is the output the DHS link delivers to (devicestatus/output.hpp).
//
//   auto output = MakeOutput(config);  // before the link: it takes what the link produces
//   if (!output) return std::unexpected(output.error());
// Thread-safety: called from start-up.

#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "app/service_config.hpp"
#include "common/fatal.hpp"
#include "devicestatus/output.hpp"

namespace korvane::app {

struct OutputKind {
  std::string_view name;
  // The start-up check of its configuration keys, named in the failure; run by Validate
  // (service_config.hpp) whether or not the output is asked for.
  Status (*check)(const Config& config);
  // The output `config` asks for, ready for the link's documents (its store opened, its metrics
  // served), or nullptr when `config` does not ask for this one. A failure ends the start.
  std::expected<std::unique_ptr<devicestatus::DocumentOutput>, Fatal> (*make)(const Config& config);
};

// "outbox" (with outbox.directory set), then "http", which every configuration can run.
std::span<const OutputKind> OutputKinds();

// The output of the first row that `config` asks for.
std::expected<std::unique_ptr<devicestatus::DocumentOutput>, Fatal> MakeOutput(
    const Config& config);

}  // namespace korvane::app
