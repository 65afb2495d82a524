/*
 * Binds command line options to the caller's variables through CLI11 and turns typed durations,
 * rates and counts into numbers. A tool registers its options first and then calls Parse, which
 * fills the variables or yields an exit status. The text parsers return a Result; inside an option
 * callback OrThrow turns its error into a CLI11 exception, which Parse catches and prints with the
 * usage. The callbacks keep references to the variables, so these must outlive the parsing.
 */
#include "tools/common/cli.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <mutex>

#include "common/duration.hpp"

namespace korvane::tools {

namespace {

// The usage line of an option: its help, then the default when there is one.
std::string Described(const std::string& help, const std::string& default_text) {
  return default_text.empty() ? help : fmt::format("{} (default {})", help, default_text);
}

// Turns a parse failure into what CLI11 reports: the option's name and the reason.
template <typename T>
T OrThrow(const std::string& name, Result<T> parsed) {
  // ValidationError is a ParseError, so one thrown from an option callback ends in the status 2
  // branch of Parse.
  if (!parsed) throw CLI::ValidationError("--" + name, parsed.error().Text());
  return *parsed;
}

}  // namespace

// app_ is built from program_, which works because the class declares program_ first. The defaults
// set here are copied into options as they are added, so they must be in place before the first
// one.
CommandLine::CommandLine(std::string program, std::string summary)
    : program_(std::move(program)), app_(std::move(summary) + "\n", program_) {
  // Given twice, an option takes its last value; a flag takes none ("--pretty=yes" is refused).
  app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app_.option_defaults()->disable_flag_override();
  app_.get_formatter()->column_width(30);
}

CLI::Option* CommandLine::Text(const std::string& name, std::string& out,
                               const std::string& value_name, const std::string& help) {
  // The usage shows `out` as it stands at this call; a later change by the caller does not reach
  // the help text.
  return app_.add_option("--" + name, out, Described(help, out))->type_name(value_name);
}

CLI::Option* CommandLine::Flag(const std::string& name, bool& out, const std::string& help) {
  return app_.add_flag("--" + name, out, help);
}

CLI::Option* CommandLine::Duration(const std::string& name, std::chrono::nanoseconds& out,
                                   const std::string& default_text, const std::string& help) {
  // A bad default throws from this call, outside the try block in Parse. The callback below copies
  // `name`, since it runs after this method has returned.
  out = OrThrow(name, ParseDuration(default_text));
  return app_
      .add_option_function<std::string>(
          "--" + name,
          [name, &out](const std::string& v) { out = OrThrow(name, ParseDuration(v)); },
          Described(help, default_text))
      ->type_name("DURATION");
}

CLI::Option* CommandLine::Rate(const std::string& name, std::chrono::nanoseconds& out,
                               const std::string& default_text, const std::string& help) {
  // `out` receives the period, not the rate: "0.2/s" stores 5 seconds.
  out = OrThrow(name, ParseRate(default_text));
  return app_
      .add_option_function<std::string>(
          "--" + name, [name, &out](const std::string& v) { out = OrThrow(name, ParseRate(v)); },
          Described(help, default_text))
      ->type_name("RATE");
}

CLI::Option* CommandLine::Count(const std::string& name, std::uint64_t& out,
                                const std::string& value_name, const std::string& default_text,
                                const std::string& help, std::uint64_t max) {
  // An empty default leaves `out` as the caller set it and shows no default in the usage.
  if (!default_text.empty()) out = OrThrow(name, ParseCount(default_text, max));
  return app_
      .add_option_function<std::string>(
          "--" + name,
          [name, &out, max](const std::string& v) { out = OrThrow(name, ParseCount(v, max)); },
          Described(help, default_text))
      ->type_name(value_name);
}

std::optional<int> CommandLine::Parse(int argc, const char* const* argv, std::FILE* out,
                                      std::FILE* err) {
  // CLI11 reads "-name" as a row of one-letter options; the tools have always taken long
  // options with a single dash too, so those that name one of ours get their second dash here.
  std::vector<std::string> args;
  // CLI11 takes a vector of arguments in reverse order and consumes it from the back, so the loop
  // runs from the last argument down to 1, leaving out the program name.
  for (int i = argc - 1; i >= 1; --i) {
    std::string arg = argv[i];
    if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-') {
      // For "-listen=x" the '=' is at 7, so 6 characters from index 1 give "listen". Without '=',
      // npos - 1 is still a huge count and substr stops at the end.
      const std::string name = arg.substr(1, arg.find('=') - 1);
      // Anything else keeps its single dash, so a value such as "-1.5" passes through unchanged
      // unless an option has that name.
      if (name == "help" || app_.get_option_no_throw("--" + name) != nullptr) arg.insert(0, "-");
    }
    args.push_back(std::move(arg));
  }
  // CallForHelp also derives from ParseError, so its handler must come first, or --help would end
  // with status 2.
  try {
    app_.parse(args);
  } catch (const CLI::CallForHelp&) {
    fmt::print(out, "{}", Usage());
    return 0;
  } catch (const CLI::ParseError& e) {
    fmt::print(err, "{}: {}\n\n{}", program_, e.what(), Usage());
    return 2;
  }
  return std::nullopt;
}

// The name must be a registered option; CLI11 throws OptionNotFound for others.
bool CommandLine::Given(const std::string& name) const { return app_.count("--" + name) > 0; }

std::string CommandLine::Usage() const { return app_.help(); }

namespace {

// A non-negative decimal number with an optional fraction, read from the front of `text`.
std::optional<double> TakeNumber(std::string_view& text) {
  // Digits on either side of the point are enough: "5." and ".5" pass, "." does not. Signs and
  // exponents are not taken, so "1e3" yields 1 and leaves "e3" for the caller to refuse.
  std::size_t n = 0;
  bool digits = false;
  while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n])) != 0) {
    ++n;
    digits = true;
  }
  if (n < text.size() && text[n] == '.') {
    ++n;
    while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n])) != 0) {
      ++n;
      digits = true;
    }
  }
  if (!digits) return std::nullopt;
  double value = 0;
  // from_chars reads the bounded range [data, data + n), no terminator.
  // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
  const auto [end, ec] = std::from_chars(text.data(), text.data() + n, value);
  if (ec != std::errc() || end != text.data() + n) return std::nullopt;
  // `text` moves on only after success; on failure the caller's view is unchanged.
  text.remove_prefix(n);
  return value;
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  // The qualifier is needed: an unqualified call would find this function and recurse.
  auto parsed = korvane::ParseDuration(text);
  if (!parsed || parsed->count() < 0) {
    return Fail(Errorf("invalid duration {:?} (use e.g. 1500ms, 1.5s, 1m30s)", text));
  }
  return *parsed;
}

Result<std::chrono::nanoseconds> ParseRate(std::string_view text) {
  const auto invalid = [&] {
    return Fail(Errorf("invalid rate {:?} (use e.g. 1/s, 0.2/s, 6/min, 0 for none)", text));
  };
  std::string_view rest = text;
  auto number = TakeNumber(rest);
  if (!number) return invalid();
  double per = 1.0;  // seconds per unit
  if (rest == "/s" || rest.empty()) {
    per = 1.0;
  } else if (rest == "/min" || rest == "/m") {
    per = 60.0;
  } else if (rest == "/h") {
    per = 3600.0;
  } else {
    return invalid();
  }
  // Zero must leave before the division below, whatever its unit.
  if (*number == 0) return std::chrono::nanoseconds(0);
  // "6/min" gives 60 * 1e9 / 6 = 1e10 ns, one event every 10 seconds.
  const double period_ns = per * 1e9 / *number;
  // Faster than one per microsecond is no rate a DHS sends at.
  if (period_ns < 1e3 || period_ns > 1e18) return invalid();
  // The upper limit of 1e18 keeps the rounded value inside int64, which ends near 9.2e18.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(period_ns)));
}

Result<std::uint64_t> ParseCount(std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses "12x", ec reports a number too large for 64 bits, and a minus sign is no
  // match for an unsigned type.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) {
    return Fail(Errorf("invalid number {:?} (a whole number from 0 to {})", text, max));
  }
  return value;
}

void PrintLine(std::FILE* out, std::string_view line) {
  // One lock serves all streams, held through the flush. Output written to the same stream by
  // other means can still fall between these calls.
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

std::string HexBytes(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve(size * 3);
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) out.push_back(' ');
    // High half first: 0x3c becomes "3c".
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

}  // namespace korvane::tools
