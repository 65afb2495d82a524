#include "tools/common/cli.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <mutex>

#include "common/duration.hpp"

namespace korvane::tools {

CommandLine::CommandLine(std::string program, std::string summary, std::vector<Option> options)
    : program_(std::move(program)), summary_(std::move(summary)), options_(std::move(options)) {}

const Option* CommandLine::Find(std::string_view name) const {
  for (const auto& o : options_) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

Status CommandLine::parse(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') return Fail(Errorf("unexpected argument {:?}", arg));
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    std::optional<std::string_view> inline_value;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    if (arg == "help" || arg == "h") {
      help_ = true;
      continue;
    }
    const Option* option = Find(arg);
    if (option == nullptr) return Fail(Errorf("unknown option --{}", arg));
    if (option->value_name.empty()) {
      if (inline_value) return Fail(Errorf("option --{} takes no value", arg));
      given_[option->name] = "true";
      continue;
    }
    if (inline_value) {
      given_[option->name] = std::string(*inline_value);
    } else if (i + 1 < argc) {
      given_[option->name] = argv[++i];
    } else {
      return Fail(Errorf("option --{} needs a value ({})", arg, option->value_name));
    }
  }
  return {};
}

bool CommandLine::Given(std::string_view name) const { return given_.contains(name); }

std::string CommandLine::Value(std::string_view name) const {
  if (auto it = given_.find(name); it != given_.end()) return it->second;
  const Option* option = Find(name);
  return option != nullptr ? option->default_text : std::string();
}

std::string CommandLine::Usage() const {
  std::string out = fmt::format("usage: {} [options]\n\n{}\n\noptions:\n", program_, summary_);
  for (const auto& o : options_) {
    std::string left = "  --" + o.name;
    if (!o.value_name.empty()) left += " " + o.value_name;
    out += fmt::format("{:<28} {}", left, o.help);
    if (!o.default_text.empty()) out += fmt::format(" (default {})", o.default_text);
    out += "\n";
  }
  out += fmt::format("  {:<26} {}\n", "--help", "this text");
  return out;
}

namespace {

// A non-negative decimal number with an optional fraction, read from the front of `text`.
std::optional<double> TakeNumber(std::string_view& text) {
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
  const auto [end, ec] = std::from_chars(text.data(), text.data() + n, value);
  if (ec != std::errc() || end != text.data() + n) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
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
  if (*number == 0) return std::chrono::nanoseconds(0);
  const double period_ns = per * 1e9 / *number;
  // Faster than one per microsecond is no rate a DHS sends at.
  if (period_ns < 1e3 || period_ns > 1e18) return invalid();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(period_ns)));
}

Result<std::uint64_t> ParseCount(std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) {
    return Fail(Errorf("invalid number {:?} (a whole number from 0 to {})", text, max));
  }
  return value;
}

void PrintLine(std::FILE* out, std::string_view line) {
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
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

}  // namespace korvane::tools
