#include "logging/config.hpp"

#include <limits>

#include "logging/detail/logger.hpp"
#include "logging/detail/setup.hpp"
#include "logging/log.hpp"

namespace korvane::logging {
namespace detail {

namespace {
constexpr std::int64_t kDefaultSizeLimitMiB = 5;
constexpr std::size_t kMaxBackups = 3;
constexpr auto kMaxAge = std::chrono::hours(24);
}  // namespace

void SetLowestLevel(std::string_view stdout_level, const std::vector<LogFile>& log_files) {
  Level lowest = ParseLevel(stdout_level).value_or(Level::kError);
  for (const LogFile& f : log_files) {
    if (!f.level_filter) continue;
    const Level l = ParseLevel(*f.level_filter).value_or(Level::kInfo);
    if (l > lowest) lowest = l;
  }
  SetLevel(lowest);
}

void ConfigureStdoutLevel(std::string_view level_text) {
  const std::optional<Level> parsed = ParseLevel(level_text);
  if (!parsed) Warning("failed to parse stdout loglevel {}, using error level", level_text);
  const Level max = parsed.value_or(Level::kError);
  UpdateOutputs([max](Outputs& o) {
    o.writers.push_back({max, std::make_shared<SinkWriter>(o.format, o.stdout_sink)});
  });
}

RotatingFileOptions LogFileOptions(const LogFile& log_file, Clock clock) {
  std::int64_t mib = log_file.size_limit.value_or(kDefaultSizeLimitMiB);
  if (mib < 0) mib = kDefaultSizeLimitMiB;
  constexpr std::int64_t kMaxMiB = std::numeric_limits<std::int64_t>::max() / kMebibyte;
  RotatingFileOptions options;
  options.filename = log_file.filename;
  options.max_size = mib > kMaxMiB ? std::numeric_limits<std::int64_t>::max() : mib * kMebibyte;
  options.max_backups = kMaxBackups;
  options.max_age = kMaxAge;
  options.clock = std::move(clock);
  return options;
}

void AddLogFile(const LogFile& log_file) {
  Level max = Level::kInfo;
  if (log_file.level_filter) {
    if (const auto parsed = ParseLevel(*log_file.level_filter)) {
      max = *parsed;
    } else {
      Warning("failed to parse loglevel {} for {}, using info as default", *log_file.level_filter,
              log_file.filename);
    }
  }
  auto file = std::make_shared<RotatingFile>(LogFileOptions(log_file, CurrentOutputs()->clock));
  UpdateOutputs([&](Outputs& o) {
    o.writers.push_back({max, std::make_shared<SinkWriter>(LineFormat::kJSON, std::move(file))});
  });
}

}  // namespace detail

void InitLogger(Config& config) {
  detail::UpdateOutputs([](detail::Outputs& o) {
    o.own_output = nullptr;
    o.writers.clear();
  });

  if (config.stdout_formatter.empty()) config.stdout_formatter = kFormatterText;
  detail::LineFormat format = detail::LineFormat::kDefaultText;
  if (config.stdout_formatter == kFormatterJSON) format = detail::LineFormat::kJSON;
  if (config.stdout_formatter == kFormatterText) format = detail::LineFormat::kText;
  detail::UpdateOutputs([format](detail::Outputs& o) { o.format = format; });

  detail::SetLowestLevel(config.stdout_level, config.log_files);

  if (!config.disable_stdout) detail::ConfigureStdoutLevel(config.stdout_level);

  for (const LogFile& f : config.log_files) detail::AddLogFile(f);
}

}  // namespace korvane::logging
