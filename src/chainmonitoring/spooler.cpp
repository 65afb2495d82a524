#include "chainmonitoring/spooler.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <filesystem>

#include "chainmonitoring/detail/duration_text.hpp"
#include "chainmonitoring/detail/spool_file.hpp"
#include "chainmonitoring/names.hpp"
#include "logging/log.hpp"

namespace korvane::chainmonitoring {
namespace {

constexpr std::string_view kMetricsHeader = "<<<tvk_generic_metrics>>>";
constexpr std::string_view kStatsHeader = "<<<stats>>>";
constexpr std::string_view kStatsFormat = "FORMAT=MLF1";

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::string spoolFileName(const Config* config) {
  if (config == nullptr) return {};
  if (!config->spool_file_name.empty() && IsValidName(config->spool_file_name)) {
    return config->spool_file_name;
  }
  return lower(config->service);
}

std::string metricsSpoolFileName(const Config* config) {
  return fmt::format("{}.txt", spoolFileName(config));
}

std::string statsSpoolFileName(const Config* config) {
  return fmt::format("{}_stats.txt", spoolFileName(config));
}

std::string joinPath(const std::string& directory, const std::string& name) {
  return (std::filesystem::path(directory) / name).lexically_normal().string();
}

std::chrono::nanoseconds flushInterval(const Config* config) {
  if (config != nullptr && config->flush_interval.count() != 0) return config->flush_interval;
  return defaultFlushInterval;
}

std::chrono::nanoseconds aggregationInterval(const Config* config) {
  if (config != nullptr && config->aggregation_interval.count() != 0) {
    return config->aggregation_interval;
  }
  return Duration(defaultRate);
}

bool directoryMissing(const std::string& directory) {
  struct stat info {};
  return ::stat(directory.c_str(), &info) != 0 && errno == ENOENT;
}

std::string_view checkName(std::string_view check, const Config& config) {
  return check == serviceTemplate ? std::string_view(config.service) : check;
}

// Writes "<prefix> <line>" for every line; false as soon as one write fails.
bool writeLinesWithPrefix(detail::BufferedWriter& writer, std::string_view prefix,
                          const std::vector<std::string>& lines) {
  return std::all_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return writer.writeLine(prefix, line); });
}

}  // namespace

std::string getChainMonitoringTimestamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

Spooler::Spooler(Store& store) : store_(store) {}

Status Spooler::Configure(const std::optional<Config>& config) {
  std::lock_guard lock(lock_);
  if (auto valid = Validate(config); !valid) return valid;
  config_ = std::make_shared<const Config>(*config);
  return {};
}

bool Spooler::IsConfigured() const {
  std::lock_guard lock(lock_);
  return config_ != nullptr && Validate(*config_).has_value();
}

std::string Spooler::GetService() const { return std::string(GetLookupContext().check); }

std::chrono::nanoseconds Spooler::GetAggregationInterval() const {
  std::lock_guard lock(lock_);
  return aggregationInterval(config_.get());
}

Spooler::LookupContext Spooler::GetLookupContext() const {
  std::lock_guard lock(lock_);
  if (config_ == nullptr) return {nullptr, serviceTemplate, aggregationInterval(nullptr)};
  return {config_, config_->service, aggregationInterval(config_.get())};
}

std::chrono::nanoseconds Spooler::GetFlushInterval() const {
  std::lock_guard lock(lock_);
  return flushInterval(config_.get());
}

std::string Spooler::spoolDirectory(const Config* config, const SpoolerEnvironment& env) {
  // Only "does not exist" falls back; any other trouble shows up when the file is moved there.
  if (config == nullptr || directoryMissing(config->spool_directory)) {
    return env.default_spool_directory;
  }
  return config->spool_directory;
}

std::string Spooler::GetSpoolDirectory() const {
  std::lock_guard lock(lock_);
  return spoolDirectory(config_.get(), environment_);
}

std::string Spooler::GetMetricsSpoolFilePath() const {
  std::lock_guard lock(lock_);
  return joinPath(spoolDirectory(config_.get(), environment_), metricsSpoolFileName(config_.get()));
}

std::string Spooler::GetStatsSpoolFilePath() const {
  std::lock_guard lock(lock_);
  return joinPath(spoolDirectory(config_.get(), environment_), statsSpoolFileName(config_.get()));
}

void Spooler::logConfig(const Config& config) const {
  if (!config.spool_file_name.empty() && !IsValidName(config.spool_file_name)) {
    logging::debug("Using service name {} as spool file name", lower(config.service));
  }
  if (config.flush_interval.count() == 0) {
    logging::debug("Using default value {} as flush interval",
                   detail::durationText(defaultFlushInterval));
  }
  if (config.aggregation_interval.count() == 0) {
    logging::debug("Using default value {} as aggregation interval",
                   detail::durationText(Duration(defaultRate)));
  }
  if (directoryMissing(config.spool_directory)) {
    logging::debug("Using default spool directory {}", environment_.default_spool_directory);
  }
}

Status Spooler::Start(std::stop_token stop, WaitGroup* wg) {
  std::lock_guard lock(lock_);
  if (config_ == nullptr) return fail(Error("configuration not set"));
  if (config_->is_disabled) return {};
  if (auto valid = Validate(*config_); !valid) return valid;
  if (wg == nullptr) return fail(Error("waitgroup not provided"));
  if (cancel_ && !cancel_->stop_requested()) {
    return fail(Error("chain monitoring spooler already started"));
  }

  logging::debug("Starting Chain Monitoring spooler");
  logConfig(*config_);

  std::stop_source own;
  cancel_ = own;
  wg->go([this, stop = std::move(stop), own, interval = flushInterval(config_.get()),
          onFlush = environment_.on_flush]() mutable {
    run(std::move(stop), std::move(own), interval, std::move(onFlush));
  });
  return {};
}

void Spooler::Stop() {
  std::lock_guard lock(lock_);
  if (cancel_) cancel_->request_stop();
}

void Spooler::run(std::stop_token parent, std::stop_source own, std::chrono::nanoseconds interval,
                  std::function<void(const Status&, FlushReport)> onFlush) {
  // The worker ends when either the caller's token or Stop() asks it to.
  std::stop_callback forward(parent, [&own] { own.request_stop(); });
  const std::stop_token token = own.get_token();
  std::mutex mutex;
  std::condition_variable_any wakeup;
  auto next = std::chrono::steady_clock::now() + interval;
  std::unique_lock waitLock(mutex);
  for (;;) {
    wakeup.wait_until(waitLock, token, next, [] { return false; });
    if (token.stop_requested()) break;
    waitLock.unlock();
    const Status result = Flush();
    const FlushReport report = logErrorIfNeeded(result);
    if (onFlush) onFlush(result, report);
    waitLock.lock();
    next += interval;
    // A tick that fell due during a slow flush fires at once; further missed ones are dropped.
    next = std::max(next, std::chrono::steady_clock::now());
  }
  logging::debug("Stopping Chain Monitoring spooler");
}

FlushReport Spooler::logErrorIfNeeded(const Status& result) {
  std::unique_lock lock(lock_);
  if (result) {
    previousError_.clear();
    return FlushReport::ok;
  }
  const Error& error = result.error();
  if (error.text() == previousError_) {
    lock.unlock();
    logging::debug("{}", error.text());
    return FlushReport::debug;
  }
  previousError_ = error.text();
  lock.unlock();
  logging::with_error(error).error("Failed to flush Chain Monitoring data");
  return FlushReport::error;
}

Status Spooler::Flush() {
  // Flushes run one at a time; the configuration lock is only held to take a snapshot, so metric
  // lookups never wait for file I/O.
  std::lock_guard flushing(flushLock_);
  std::shared_ptr<const Config> config;
  SpoolerEnvironment env;
  {
    std::lock_guard lock(lock_);
    config = config_;
    env = environment_;
  }
  if (config == nullptr) return fail(Error("configuration not set"));
  if (auto metrics = flushFile(*config, env, /*stats=*/false); !metrics) return metrics;
  return flushFile(*config, env, /*stats=*/true);
}

Status Spooler::flushFile(const Config& config, const SpoolerEnvironment& env, bool stats) {
  const std::string fileName = stats ? statsSpoolFileName(&config) : metricsSpoolFileName(&config);
  const std::string tempDirectory =
      env.temp_directory.empty() ? detail::systemTempDirectory() : env.temp_directory;
  auto temp = detail::TempFile::create(tempDirectory, fileName);
  if (!temp) {
    return fail(Error(stats ? "failed to create temporary stats spool file"
                            : "failed to create temporary generic metrics spool file"));
  }

  detail::BufferedWriter writer(temp->fd());
  int written = 0;
  std::string prefix;
  auto writeMetric = [&](std::string_view check, const Identifiable& metric,
                         std::string_view timestamp) {
    const auto* marshaler = dynamic_cast<const Marshaler*>(&metric);
    if (marshaler == nullptr) return;
    prefix.clear();
    if (!timestamp.empty()) {
      prefix += timestamp;
      prefix += ' ';
    }
    prefix += checkName(check, config);
    if (writeLinesWithPrefix(writer, prefix, marshaler->MarshalLines())) ++written;
  };
  if (stats) {
    // One timestamp for every line of the file.
    const std::string timestamp = getChainMonitoringTimestamp(env.clock().wall);
    writer.writeLine({}, kStatsHeader);
    writer.writeLine({}, kStatsFormat);
    (void)store_.ForEachStat([&](std::string_view check, const Identifiable& metric) -> Status {
      writeMetric(check, metric, timestamp);
      return {};
    });
  } else {
    writer.writeLine({}, kMetricsHeader);
    (void)store_.ForEachMetric([&](std::string_view check, const Identifiable& metric) -> Status {
      writeMetric(check, metric, {});
      return {};
    });
  }
  // Failures here leave a short file, which is still moved into place.
  writer.flush();
  temp->close();

  const std::string finalPath = joinPath(spoolDirectory(&config, env), fileName);
  if (stats) {
    logging::trace("Flushed {} Chain Monitoring stats to {}", written, temp->path());
    logging::trace("Moving temporary stats spool file from {} to {}", temp->path(), finalPath);
  } else {
    logging::trace("Flushed {} Chain Monitoring generic metrics to {}", written, temp->path());
    logging::trace("Moving temporary generic metrics spool file from {} to {}", temp->path(),
                   finalPath);
  }
  const auto moved = detail::moveOrCopyFile(temp->path(), finalPath, env.rename);
  if (!moved) {
    return fail(Error(stats ? "failed to move or copy temporary stats spool file to spool directory"
                            : "failed to move or copy temporary generic metrics spool file to "
                              "spool directory"));
  }
  if (*moved == detail::Moved::renamed) temp->release();
  return {};
}

void Spooler::Reset() {
  std::lock_guard lock(lock_);
  if (cancel_) cancel_->request_stop();
  cancel_.reset();
  config_.reset();
  previousError_.clear();
  environment_ = SpoolerEnvironment{};
}

void Spooler::SetEnvironment(SpoolerEnvironment environment) {
  std::lock_guard lock(lock_);
  if (!environment.clock) environment.clock = SystemClock();
  environment_ = std::move(environment);
}

}  // namespace korvane::chainmonitoring
