#pragma once

// The service's command line: one option, -config <path>, parsed the way Go's flag package does.
// Thread-safety: set_command_line and the readers share one lock; parse_config_flag is pure.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::config {

// Hands the process arguments (argv[0] is the program name) to the library; call once at the
// start of main, before anything loads the configuration.
void SetCommandLine(int argc, const char* const* argv);
void SetCommandLine(std::vector<std::string> args);
// The arguments last handed over; empty when none were.
std::vector<std::string> CommandLine();

// What the arguments ask for.
struct ConfigFlag {
  enum class Outcome { kPath, kHelp, kUsageError };
  Outcome outcome = Outcome::kPath;
  // The configuration file path (outcome path).
  std::string path;
  // The parser's complaint, such as "flag provided but not defined: -x" (outcome usage_error).
  std::string error;
  // The usage text, printed for help and for a usage error.
  std::string usage;
};

// "/etc/kavu/<service>.yml"
std::string DefaultConfigPath(std::string_view service_name);

// Parses `args` (args[0] is the program name): -config or --config, its value as the next
// argument or after "="; -h, -help, --h and --help ask for help. Parsing stops at the first
// argument that is not an option, and after "--".
ConfigFlag ParseConfigFlag(std::string_view service_name, std::span<const std::string> args);

// The configuration path from the command line handed to set_command_line. On -h or -help it
// prints the usage text to standard error and ends the process with status 0; on an unknown
// option or a missing value it prints the complaint and the usage text to standard error and ends
// the process with status 2.
std::string GetConfigFilePathFromFlag(std::string_view service_name);

}  // namespace korvane::config
