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

void set_lowest_level(std::string_view stdout_level, const std::vector<LogFile>& log_files) {
  Level lowest = parse_level(stdout_level).value_or(Level::error);
  for (const LogFile& f : log_files) {
    if (!f.level_filter) continue;
    const Level l = parse_level(*f.level_filter).value_or(Level::info);
    if (l > lowest) lowest = l;
  }
  set_level(lowest);
}

void configure_stdout_level(std::string_view level_text) {
  const std::optional<Level> parsed = parse_level(level_text);
  if (!parsed) warning("failed to parse stdout loglevel {}, using error level", level_text);
  const Level max = parsed.value_or(Level::error);
  update_outputs([max](Outputs& o) {
    o.writers.push_back({max, std::make_shared<SinkWriter>(o.format, o.stdout_sink)});
  });
}

RotatingFileOptions log_file_options(const LogFile& log_file, Clock clock) {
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

void add_log_file(const LogFile& log_file) {
  Level max = Level::info;
  if (log_file.level_filter) {
    if (const auto parsed = parse_level(*log_file.level_filter)) {
      max = *parsed;
    } else {
      warning("failed to parse loglevel {} for {}, using info as default", *log_file.level_filter,
              log_file.filename);
    }
  }
  auto file = std::make_shared<RotatingFile>(log_file_options(log_file, outputs()->clock));
  update_outputs([&](Outputs& o) {
    o.writers.push_back({max, std::make_shared<SinkWriter>(LineFormat::json, std::move(file))});
  });
}

}  // namespace detail

void init_logger(Config& config) {
  detail::update_outputs([](detail::Outputs& o) {
    o.own_output = nullptr;
    o.writers.clear();
  });

  if (config.stdout_formatter.empty()) config.stdout_formatter = kFormatterText;
  detail::LineFormat format = detail::LineFormat::default_text;
  if (config.stdout_formatter == kFormatterJSON) format = detail::LineFormat::json;
  if (config.stdout_formatter == kFormatterText) format = detail::LineFormat::text;
  detail::update_outputs([format](detail::Outputs& o) { o.format = format; });

  detail::set_lowest_level(config.stdout_level, config.log_files);

  if (!config.disable_stdout) detail::configure_stdout_level(config.stdout_level);

  for (const LogFile& f : config.log_files) detail::add_log_file(f);
}

}  // namespace korvane::logging
