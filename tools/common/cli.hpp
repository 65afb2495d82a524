#pragma once

// What the bench tools share: their command line (CLI11 with the tools' conventions), the texts
// of durations, rates and counts that field engineers type, and console output that stays whole
// across threads.
//
//   CommandLine cli("korvane-status-sink", "Prints the documents PUT to it.");
//   std::string listen = "127.0.0.1:8090";
//   std::chrono::nanoseconds delay{0};
//   cli.Text("listen", listen, "HOST:PORT", "where to listen");
//   cli.Duration("delay", delay, "0", "wait this long before answering");
//   if (auto exit_status = cli.Parse(argc, argv)) return *exit_status;   // --help: 0, bad: 2
//
// Conventions of every tool: options as "--name value", "--name=value" or with a single dash
// ("-name value"); given twice, the last one counts; a flag takes no value; a bad command line
// prints the reason and the usage to standard error and ends with status 2.
// Thread-safety: CommandLine is used by main() alone; the parse functions are pure; PrintLine
// may be called from any thread.

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace korvane::tools {

class CommandLine {
 public:
  CommandLine(std::string program, std::string summary);

  // Each binds an option to `out`, which keeps its value when the option is not given. The
  // default shown in the usage is `out` as it stands (Text) or `default_text`, which is parsed
  // into `out` at once (Duration, Rate, Count).
  CLI::Option* Text(const std::string& name, std::string& out, const std::string& value_name,
                    const std::string& help);
  CLI::Option* Flag(const std::string& name, bool& out, const std::string& help);
  CLI::Option* Duration(const std::string& name, std::chrono::nanoseconds& out,
                        const std::string& default_text, const std::string& help);
  CLI::Option* Rate(const std::string& name, std::chrono::nanoseconds& out,
                    const std::string& default_text, const std::string& help);
  CLI::Option* Count(const std::string& name, std::uint64_t& out, const std::string& value_name,
                     const std::string& default_text, const std::string& help,
                     std::uint64_t max = UINT64_MAX);

  // Reads the command line into the bound variables. Empty when the tool goes on; otherwise the
  // exit status, after the usage went to `out` (--help, status 0) or the reason and the usage to
  // `err` (status 2).
  std::optional<int> Parse(int argc, const char* const* argv, std::FILE* out = stdout,
                           std::FILE* err = stderr);

  // Whether the option was on the command line.
  bool Given(const std::string& name) const;
  std::string Usage() const;
  const std::string& Program() const { return program_; }

 private:
  std::string program_;
  CLI::App app_;
};

// A duration as korvane::ParseDuration reads it ("1500ms", "1.5s", "1m30s"; "0" alone is zero),
// refusing negative ones.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// A rate "N/s", "N/min" ("N/m") or "N/h", or a bare N per second; N may have a fraction.
// The result is the period between two events; zero for a rate of 0 (no events).
Result<std::chrono::nanoseconds> ParseRate(std::string_view text);

// A whole number from 0 up to `max`.
Result<std::uint64_t> ParseCount(std::string_view text, std::uint64_t max = UINT64_MAX);

// Writes `line` and a newline to `out` in one piece and flushes, so lines from several threads
// never mix and a reader of a redirected stream sees each line at once.
void PrintLine(std::FILE* out, std::string_view line);

// Bytes as lower-case hex pairs separated by spaces.
std::string HexBytes(const std::uint8_t* data, std::size_t size);

}  // namespace korvane::tools
