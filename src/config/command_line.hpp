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
void set_command_line(int argc, const char* const* argv);
void set_command_line(std::vector<std::string> args);
// The arguments last handed over; empty when none were.
std::vector<std::string> command_line();

// What the arguments ask for.
struct ConfigFlag {
  enum class Outcome { path, help, usage_error };
  Outcome outcome = Outcome::path;
  // The configuration file path (outcome path).
  std::string path;
  // The parser's complaint, such as "flag provided but not defined: -x" (outcome usage_error).
  std::string error;
  // The usage text, printed for help and for a usage error.
  std::string usage;
};

// "/etc/kavu/<service>.yml"
std::string default_config_path(std::string_view serviceName);

// Parses `args` (args[0] is the program name): -config or --config, its value as the next
// argument or after "="; -h, -help, --h and --help ask for help. Parsing stops at the first
// argument that is not an option, and after "--".
ConfigFlag parse_config_flag(std::string_view serviceName, std::span<const std::string> args);

// The configuration path from the command line handed to set_command_line. On -h or -help it
// prints the usage text to standard error and ends the process with status 0; on an unknown
// option or a missing value it prints the complaint and the usage text to standard error and ends
// the process with status 2.
std::string getConfigFilePathFromFlag(std::string_view serviceName);

}  // namespace korvane::config
