// The korvane service: reports the train's energy-measurement unit to the on-board platform.
//
// The entry alone ends the process: it prints what the command line asks for, logs the fatal
// line a failed start-up or a worker hands back, and chooses the exit status (0 after an orderly
// stop, for a train type that is not served, for -h and -version; 1 after a fatal line; 2 for a
// bad command line).

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <expected>
#include <string>

#include "app/notify.hpp"
#include "app/process.hpp"
#include "app/startup.hpp"
#include "common/fatal.hpp"
#include "config/command_line.hpp"
#include "http/client.hpp"
#include "logging/log.hpp"

namespace {

using korvane::Fatal;

// The exit status, or the fatal line to log (which ends the process with status 1).
using Outcome = std::expected<int, Fatal>;

// Standard output or error may be gone (a closed pipe): the text is lost, the status still tells.
void Print(std::FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

Outcome Run(int argc, char** argv) {
  using namespace korvane;
  if (auto prepared = app::PrepareProcess(); !prepared) {
    return std::unexpected(Fatal{"failed to setup service", prepared.error()});
  }

  const config::CommandLine command_line =
      config::ParseCommandLine(config::Arguments(argc, argv), app::CommandLineOptions());
  // Asking for help or the version needs no platform: both are answered before anything else.
  if (command_line.outcome == config::CommandLine::Outcome::kHelp) {
    Print(stderr, command_line.usage);
    return 0;
  }
  if (command_line.outcome == config::CommandLine::Outcome::kRun && command_line.IsSet("version")) {
    Print(stdout,
          fmt::format("{} {}, built on {}\n", app::kServiceName, app::kVersion, app::kBuildDate));
    return 0;
  }

  // libcurl is set up once, before any thread exists.
  if (auto curl = http::InitClients(); !curl) {
    return std::unexpected(Fatal{"failed to setup service", curl.error()});
  }

  auto unit = app::IdentifyUnit();
  if (!unit) return std::unexpected(std::move(unit.error()));
  if (!*unit) {
    // This train type is not served. Under a Type=notify unit an exit before READY=1 is a failed
    // start, even with status 0: say ready (and why) first, so that the unit ends inactive.
    app::Notify("READY=1\nSTATUS=this train type is not served").IgnoreError();
    return 0;
  }

  // The command line counts only once the configuration is to be loaded.
  if (command_line.outcome == config::CommandLine::Outcome::kUsageError) {
    Print(stderr, command_line.error + "\n" + command_line.usage);
    return 2;
  }

  if (auto run = app::StartupService(**unit, command_line.config_path); !run) {
    return std::unexpected(std::move(run.error()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Outcome outcome = [&]() -> Outcome {
    try {
      return Run(argc, argv);
    } catch (const std::exception& e) {
      return std::unexpected(Fatal{"failed to setup service", korvane::Error(e.what())});
    }
  }();
  if (outcome) return *outcome;
  const Fatal& fatal = outcome.error();
  // A fatal entry ends the process with status 1.
  if (fatal.error) korvane::logging::WithError(*fatal.error).Fatal("{}", fatal.message);
  korvane::logging::Fatal("{}", fatal.message);
}
