#include "config/command_line.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace korvane::config {

namespace {

std::mutex command_line_mutex;
std::vector<std::string> command_line_args;

constexpr std::string_view kOption = "config";

std::string UsageText(std::string_view program, std::string_view service_name) {
  return fmt::format(
      "Usage of {}:\n"
      "  -config string\n"
      "    \tpath to the configuration file (default \"{}\")\n",
      program, DefaultConfigPath(service_name));
}

}  // namespace

void SetCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    args.emplace_back(argv[i]);
  SetCommandLine(std::move(args));
}

void SetCommandLine(std::vector<std::string> args) {
  std::lock_guard lock(command_line_mutex);
  command_line_args = std::move(args);
}

std::vector<std::string> CommandLine() {
  std::lock_guard lock(command_line_mutex);
  return command_line_args;
}

std::string DefaultConfigPath(std::string_view service_name) {
  return fmt::format("/etc/kavu/{}.{}", service_name, "yml");
}

ConfigFlag ParseConfigFlag(std::string_view service_name, std::span<const std::string> args) {
  ConfigFlag result;
  result.path = DefaultConfigPath(service_name);
  const std::string_view program = args.empty() ? service_name : std::string_view(args.front());
  const auto usage_error = [&](std::string message) {
    result.outcome = ConfigFlag::Outcome::kUsageError;
    result.error = std::move(message);
    result.usage = UsageText(program, service_name);
    return result;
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
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return usage_error(fmt::format("bad flag syntax: {}", arg));
    }
    std::string_view value;
    bool has_value = false;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name != kOption) {
      if (name == "h" || name == "help") {
        result.outcome = ConfigFlag::Outcome::kHelp;
        result.usage = UsageText(program, service_name);
        return result;
      }
      return usage_error(fmt::format("flag provided but not defined: -{}", name));
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        return usage_error(fmt::format("flag needs an argument: -{}", name));
      }
      value = args[++i];
    }
    result.path = std::string(value);
  }
  return result;
}

std::string GetConfigFilePathFromFlag(std::string_view service_name) {
  const std::vector<std::string> args = CommandLine();
  ConfigFlag flag = ParseConfigFlag(service_name, args);
  switch (flag.outcome) {
    case ConfigFlag::Outcome::kPath:
      return std::move(flag.path);
    case ConfigFlag::Outcome::kHelp:
      std::fputs(flag.usage.c_str(), stderr);
      std::fflush(stderr);
      std::exit(0);
    case ConfigFlag::Outcome::kUsageError:
      std::fputs((flag.error + "\n" + flag.usage).c_str(), stderr);
      std::fflush(stderr);
      std::exit(2);
  }
  return std::move(flag.path);
}

}  // namespace korvane::config
