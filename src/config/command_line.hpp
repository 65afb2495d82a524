#pragma once

// A service's command line: the option -config <path> and any boolean options the service adds.
// An option is written with one or two dashes, its value after "=" or as the next argument (a
// boolean option alone means true); "--" or the first operand ends the options, -h and -help ask
// for the usage text. The parser only reports what the arguments ask for; printing the usage text
// and choosing the exit status are the caller's.
//
//   const CommandLine cmd = ParseCommandLine(args, {.default_config_path =
//                                                      DefaultConfigPath("/etc/kavu", "korvane")});
//   if (cmd.outcome == CommandLine::Outcome::kHelp) { fmt::print("{}", cmd.usage); return 0; }
// Thread-safety: pure functions.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::config {

// An option without a value, such as -version; "-version=false" sets it false.
struct BoolOption {
  std::string name;
  std::string help;
};

// What the program accepts: -config with its default, and its boolean options.
struct CommandLineOptions {
  std::string default_config_path;
  std::vector<BoolOption> bool_options{};
};

// What the arguments ask for.
struct CommandLine {
  enum class Outcome { kRun, kHelp, kUsageError };
  Outcome outcome = Outcome::kRun;
  // The configuration file path: the default unless -config gave one.
  std::string config_path;
  // The boolean options set true, by name.
  std::vector<std::string> set_options;
  // The parser's complaint, such as "flag provided but not defined: -x" (kUsageError).
  std::string error;
  // The usage text, for help and for a usage error.
  std::string usage;

  bool IsSet(std::string_view option) const;
};

// "<directory>/<service>.yml"
std::string DefaultConfigPath(std::string_view directory, std::string_view service_name);

// Parses `args` (args[0] is the program name, named in the usage text): -config or --config with
// its value as the next argument or after "="; each boolean option with one or two dashes,
// optionally "=<boolean>"; -h, -help, --h and --help ask for help. Parsing stops at the first
// argument that is not an option, after "--", and at the first help request or error.
CommandLine ParseCommandLine(std::span<const std::string> args, const CommandLineOptions& options);

// The arguments of main as texts.
std::vector<std::string> Arguments(int argc, const char* const* argv);

}  // namespace korvane::config
