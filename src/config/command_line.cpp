/*
 * Reads a service's arguments in one pass from left to right. ParseCommandLine starts from the
 * default path and either records each option in the result or stops at once through a lambda that
 * sets the outcome, the error and the usage text, so a plain run comes back with both texts empty.
 * Arguments makes the vector it expects from main's parameters, and DefaultConfigPath makes the
 * default path that goes into its options.
 */
#include "config/command_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

namespace korvane::config {

namespace {

constexpr std::string_view kConfigOption = "config";

// A boolean option's value: 1, t, T, TRUE, true, True or their false counterparts.
std::optional<bool> ParseBool(std::string_view text) {
  // Spellings are matched whole, with no case folding, so "tRUE", "yes" and an empty text give
  // nullopt.
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(kTrue, text) != kTrue.end()) return true;
  if (std::ranges::find(kFalse, text) != kFalse.end()) return false;
  return std::nullopt;
}

// The options in name order, each on a line "  -<name>" with its help text indented below.
std::string UsageText(std::string_view program, const CommandLineOptions& options) {
  struct Line {
    std::string name;
    std::string text;
  };
  std::vector<Line> lines;
  lines.push_back(
      {std::string(kConfigOption),
       fmt::format("  -{} string\n    \tpath to the configuration file (default \"{}\")\n",
                   kConfigOption, options.default_config_path)});
  for (const auto& o : options.bool_options) {
    lines.push_back({o.name, fmt::format("  -{}\n    \t{}\n", o.name, o.help)});
  }
  // The order is by byte value, so "Z" comes before "a"; being stable, the sort keeps options of
  // equal name in the order they were added.
  std::ranges::stable_sort(lines, {}, &Line::name);
  std::string usage = fmt::format("Usage of {}:\n", program);
  for (const auto& l : lines) usage += l.text;
  return usage;
}

}  // namespace

bool CommandLine::IsSet(std::string_view option) const {
  return std::ranges::find(set_options, option) != set_options.end();
}

// Trailing slashes are dropped before joining, so "/etc/kavu//" and "korvane" give
// "/etc/kavu/korvane.yml".
std::string DefaultConfigPath(std::string_view directory, std::string_view service_name) {
  std::string_view dir = directory;
  while (dir.size() > 1 && dir.ends_with('/')) dir.remove_suffix(1);
  // An empty directory gives a path relative to the working directory, not one at the root.
  if (dir.empty()) return fmt::format("{}.{}", service_name, "yml");
  // The loop above keeps the last character, so "///" ends as "/"; the general format below would
  // double that slash.
  if (dir == "/") return fmt::format("/{}.{}", service_name, "yml");
  return fmt::format("{}/{}.{}", dir, service_name, "yml");
}

CommandLine ParseCommandLine(std::span<const std::string> args, const CommandLineOptions& options) {
  CommandLine result;
  result.config_path = options.default_config_path;
  const std::string_view program = args.empty() ? std::string_view() : std::string_view(args[0]);
  // Returns a copy of the result as it stands, so options read before the help request or error
  // remain in it.
  const auto stop = [&](CommandLine::Outcome outcome, std::string error) {
    result.outcome = outcome;
    result.error = std::move(error);
    result.usage = UsageText(program, options);
    return result;
  };
  const auto set_bool = [&](const std::string& name, bool value) {
    // Removing the name first keeps it in the list at most once and lets the last use win:
    // "-version -version=false" leaves it unset.
    std::erase(result.set_options, name);
    if (value) result.set_options.push_back(name);
  };

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first operand ends the options
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    // Rejects "---x", "-=x" and "--=x", so the name is not empty after the split at "=" below.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return stop(CommandLine::Outcome::kUsageError, fmt::format("bad flag syntax: {}", arg));
    }
    std::optional<std::string_view> value;
    // The first "=" splits, so "-config=a=b" gives the path "a=b", and "-config=" gives an empty
    // value, which differs from none.
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    if (name == kConfigOption) {
      if (!value) {
        if (i + 1 >= args.size()) {
          return stop(CommandLine::Outcome::kUsageError,
                      fmt::format("flag needs an argument: -{}", name));
        }
        // The next argument is taken whatever it looks like: "-config -x" sets the path to "-x".
        // Advancing i keeps it from being read again as an option.
        value = args[++i];
      }
      result.config_path = std::string(*value);
      continue;
    }
    const auto bool_option = std::ranges::find(
        options.bool_options, name, [](const BoolOption& o) -> std::string_view { return o.name; });
    if (bool_option != options.bool_options.end()) {
      const std::optional<bool> on = value ? ParseBool(*value) : std::optional<bool>(true);
      if (!on) {
        return stop(CommandLine::Outcome::kUsageError,
                    fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, name));
      }
      set_bool(bool_option->name, *on);
      continue;
    }
    // Tested after the service's own options, so a boolean option named "h" or "help" takes
    // precedence over the usage request.
    if (name == "h" || name == "help") return stop(CommandLine::Outcome::kHelp, {});
    return stop(CommandLine::Outcome::kUsageError,
                fmt::format("flag provided but not defined: -{}", name));
  }
  return result;
}

std::vector<std::string> Arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    args.emplace_back(argv[i]);
  return args;
}

}  // namespace korvane::config
