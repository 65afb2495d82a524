#pragma once

// What the bench tools share: a small command-line reader, the texts of durations and rates
// that field engineers type, and one-line console output that stays whole across threads.
//
//   CommandLine cli("korvane-status-sink", "Prints ...", {{"listen", "HOST:PORT", "127.0.0.1:8090",
//   "where to listen"}, {"pretty", "", "", "indented JSON"}});
//   if (auto ok = cli.parse(argc, argv); !ok) ...          // exit status 2
//   auto delay = parseDuration(cli.value("delay"));       // "1500ms", "1.5s", "1m30s"
//   auto rate = parseRate(cli.value("pd0c-rate"));         // "1/s", "0.2/s", "6/min"
// Thread-safety: CommandLine is used by main() alone; the parse functions are pure; the
// console functions may be called from any thread.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace korvane::tools {

struct Option {
  std::string name;          // without dashes
  std::string value_name;    // empty: a flag without a value
  std::string default_text;  // the value when the option is not given
  std::string help;
};

// Options as "--name value", "--name=value" or with a single dash; flags take no value.
class CommandLine {
 public:
  CommandLine(std::string program, std::string summary, std::vector<Option> options);

  // Fails on an unknown option, a missing value or a stray argument. "--help" sets help().
  Status parse(int argc, const char* const* argv);

  bool Help() const noexcept { return help_; }
  bool Given(std::string_view name) const;
  // The value given on the command line, else the default text.
  std::string Value(std::string_view name) const;
  std::string Usage() const;

 private:
  const Option* Find(std::string_view name) const;

  std::string program_;
  std::string summary_;
  std::vector<Option> options_;
  std::map<std::string, std::string, std::less<>> given_;
  bool help_ = false;
};

// A duration as a sequence of number-unit pairs (ns, us, ms, s, m, h), e.g. "1500ms", "1.5s",
// "1m30s"; "0" alone is zero. Negative durations are refused.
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
