#pragma once

// Start-up and shutdown of the service: everything in a fixed order on the calling thread, then
// a wait for SIGINT, SIGTERM or a worker's fatal report, then an orderly stop. Nothing here ends
// the process: each step returns what the entry is to log and the entry chooses the status.
//
//   auto unit = IdentifyUnit();        // rolling-stock number, train type, generation
//   if (!unit) return Exit(unit.error());     // logs the fatal line: status 1
//   if (!*unit) return 0;                     // this train type is not served
//   auto run = StartupService(**unit, config_path);
//   return run ? 0 : Exit(run.error());
// Thread-safety: called once, from main, after PrepareProcess.

#include <expected>
#include <optional>
#include <string>

#include "app/train_type.hpp"
#include "common/fatal.hpp"
#include "config/command_line.hpp"

namespace korvane::app {

inline constexpr const char* kServiceName = "korvane";
// Where the on-board platform keeps the configuration files of its services.
inline constexpr const char* kConfigDirectory = "/etc/kavu";

// kVersion and kBuildDate are fixed when the executable is built.
extern const char* const kVersion;
extern const char* const kBuildDate;

// The service's command line: -config (default /etc/kavu/korvane.yml) and -version.
config::CommandLineOptions CommandLineOptions();

// The rolling-stock unit this process serves.
struct Unit {
  std::string rolling_stock_number;
  std::string train_type;
  DHSStatusVersion version;
};

// Reads the rolling-stock number and the train type and looks the train type up. Nothing when
// the train type is not served (after logging "This service is not available for traintype
// ..."); a Fatal "failed to setup service" when the identity cannot be read.
std::expected<std::optional<Unit>, Fatal> IdentifyUnit();

// Loads and checks the configuration at `config_path`, starts everything for `unit`, waits for a
// signal and stops in order ("Shutting down"). Returns the fatal line to log when start-up fails
// ("failed to setup service" with the error, or the pipeline's own line) or when a worker
// reported one (then without "Shutting down"); in both cases everything already started has been
// stopped and joined.
RunStatus StartupService(const Unit& unit, const std::string& config_path);

}  // namespace korvane::app
