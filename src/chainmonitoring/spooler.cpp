/*
 * Turns the configuration and the store's metrics into two spool files and rewrites them
 * periodically from a worker thread. Configure publishes an immutable snapshot under lock_; Flush
 * copies that snapshot together with the environment and then writes without lock_, first the
 * metrics file, then the stats file. Start launches the worker and clears leftovers while it holds
 * flush_lock_, which keeps the first flush waiting. The worker loops in Run, where each result
 * passes through LogErrorIfNeeded before the callback sees it. Locks nest in one order:
 * worker_lock_, flush_lock_, lock_.
 */
#include "chainmonitoring/spooler.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <filesystem>

#include "chainmonitoring/detail/spool_file.hpp"
#include "chainmonitoring/names.hpp"
#include "common/civil_time.hpp"
#include "common/clock.hpp"
#include "common/duration.hpp"
#include "common/thread_name.hpp"
#include "logging/log.hpp"

namespace korvane::chainmonitoring {
namespace {

constexpr std::string_view kMetricsHeader = "<<<tvk_generic_metrics>>>";
constexpr std::string_view kStatsHeader = "<<<stats>>>";
constexpr std::string_view kStatsFormat = "FORMAT=MLF1";

std::string Lower(std::string_view text) {
  std::string result(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char holding a non-ASCII byte can be.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// A valid configured name keeps its case, while the service fallback is lowercased: service "Abc"
// gives "abc". Without a configuration the result is empty, so the two files are named ".txt" and
// "_stats.txt".
std::string SpoolFileName(const Config* config) {
  if (config == nullptr) return {};
  // The emptiness test is needed because IsValidName accepts the empty name.
  if (!config->spool_file_name.empty() && IsValidName(config->spool_file_name)) {
    return config->spool_file_name;
  }
  return Lower(config->service);
}

std::string MetricsSpoolFileName(const Config* config) {
  return fmt::format("{}.txt", SpoolFileName(config));
}

std::string StatsSpoolFileName(const Config* config) {
  return fmt::format("{}_stats.txt", SpoolFileName(config));
}

// Normalizing works on the text alone and does not resolve symlinks: "/a//b/../c" and "x.txt" give
// "/a/c/x.txt".
std::string JoinPath(const std::string& directory, const std::string& name) {
  return (std::filesystem::path(directory) / name).lexically_normal().string();
}

// Zero counts as unset. Any other value is returned as it is, sign included, so negative intervals
// have to be rejected earlier, by Validate.
std::chrono::nanoseconds FlushInterval(const Config* config) {
  if (config != nullptr && config->flush_interval.count() != 0) return config->flush_interval;
  return kDefaultFlushInterval;
}

std::chrono::nanoseconds AggregationInterval(const Config* config) {
  if (config != nullptr && config->aggregation_interval.count() != 0) {
    return config->aggregation_interval;
  }
  return Duration(kDefaultRate);
}

// True only for ENOENT; a permission error, for example, gives false. An empty path also counts as
// missing, because stat fails with ENOENT for it. errno is read only after stat has failed, since
// it means nothing otherwise.
bool DirectoryMissing(const std::string& directory) {
  struct stat info{};
  return ::stat(directory.c_str(), &info) != 0 && errno == ENOENT;
}

// Metrics looked up before Configure carry the placeholder as their check name, and it is resolved
// here at flush time. The result is a view into one of the arguments and must not outlive them.
std::string_view CheckName(std::string_view check, const Config& config) {
  return check == kServiceTemplate ? std::string_view(config.service) : check;
}

// Writes "<prefix> <line>" for every line; false as soon as one write fails.
bool WriteLinesWithPrefix(detail::SpoolFile& file, std::string_view prefix,
                          const std::vector<std::string>& lines) {
  // Stops at the first failed write. A metric without lines gives true and so still adds to the
  // count in FlushFile.
  return std::all_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return file.WriteLine(prefix, line); });
}

}  // namespace

std::string GetChainMonitoringTimestamp(std::chrono::system_clock::time_point now) {
  const CivilTime utc = UTCCivilTime(now);
  // Zero padding keeps the fields at a fixed width (month 3 prints as 03), so for four-digit years
  // the text sorts in time order.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", utc.year, utc.month, utc.day, utc.hour,
                     utc.minute, utc.second);
}

// Only a reference is kept: the store must outlive the spooler, whose worker walks it during
// flushes.
Spooler::Spooler(Store& store) : store_(store) {}

Status Spooler::Configure(const std::optional<Config>& config) {
  std::lock_guard lock(lock_);
  if (auto valid = Validate(config); !valid) return valid;
  // A new object replaces the old one instead of being edited in place, so a flush or a
  // LookupContext that still holds the old configuration keeps reading unchanged data.
  config_ = std::make_shared<const Config>(*config);
  // Raised after the swap and still under lock_, so a caller that sees the new number and then
  // calls GetLookupContext cannot get the replaced configuration.
  generation_.fetch_add(1, std::memory_order_acq_rel);
  return {};
}

bool Spooler::IsConfigured() const {
  std::lock_guard lock(lock_);
  return config_ != nullptr && Validate(*config_).has_value();
}

// The temporary context lives until the end of the full expression, so the configuration behind
// the view stays alive while the string is copied.
std::string Spooler::GetService() const { return std::string(GetLookupContext().check); }

std::chrono::nanoseconds Spooler::GetAggregationInterval() const {
  std::lock_guard lock(lock_);
  return AggregationInterval(config_.get());
}

// All three values are read under one lock and therefore belong to the same configuration, even
// while Configure runs in another thread.
Spooler::LookupContext Spooler::GetLookupContext() const {
  std::lock_guard lock(lock_);
  if (config_ == nullptr) return {nullptr, kServiceTemplate, AggregationInterval(nullptr)};
  return {config_, config_->service, AggregationInterval(config_.get())};
}

std::chrono::nanoseconds Spooler::GetFlushInterval() const {
  std::lock_guard lock(lock_);
  return FlushInterval(config_.get());
}

// Checks the disk on each call, so a configured directory that is created later is used from the
// next flush on. The environment is a parameter so that a flush can pass its own copy without
// holding lock_.
std::string Spooler::SpoolDirectory(const Config* config, const SpoolerEnvironment& env) {
  // Only "does not exist" falls back; any other trouble shows up when the file is moved there.
  if (config == nullptr || DirectoryMissing(config->spool_directory)) {
    return env.default_spool_directory;
  }
  return config->spool_directory;
}

std::string Spooler::GetSpoolDirectory() const {
  std::lock_guard lock(lock_);
  return SpoolDirectory(config_.get(), environment_);
}

std::string Spooler::GetMetricsSpoolFilePath() const {
  std::lock_guard lock(lock_);
  return JoinPath(SpoolDirectory(config_.get(), environment_), MetricsSpoolFileName(config_.get()));
}

std::string Spooler::GetStatsSpoolFilePath() const {
  std::lock_guard lock(lock_);
  return JoinPath(SpoolDirectory(config_.get(), environment_), StatsSpoolFileName(config_.get()));
}

// Reads environment_, so the caller must hold lock_, as StartWorker does. The conditions mirror
// the fallbacks in the helpers above and have to change with them; an empty spool file name falls
// back without a message.
void Spooler::LogConfig(const Config& config) const {
  if (!config.spool_file_name.empty() && !IsValidName(config.spool_file_name)) {
    logging::Debug("Using service name {} as spool file name", Lower(config.service));
  }
  if (config.flush_interval.count() == 0) {
    logging::Debug("Using default value {} as flush interval",
                   FormatDuration(kDefaultFlushInterval));
  }
  if (config.aggregation_interval.count() == 0) {
    logging::Debug("Using default value {} as aggregation interval",
                   FormatDuration(Duration(kDefaultRate)));
  }
  if (DirectoryMissing(config.spool_directory)) {
    logging::Debug("Using default spool directory {}", environment_.default_spool_directory);
  }
}

Status Spooler::Start(std::stop_token stop, WaitGroup* wg) {
  std::lock_guard starting(worker_lock_);
  // A worker that was asked to end is joined first, outside the flush lock it may wait for.
  if (worker_ && !worker_->Running()) worker_.reset();
  // Held until the leftovers are gone, so that the worker's first flush comes after.
  std::lock_guard flushing(flush_lock_);
  // Stays empty when the spooler is disabled or the start fails, so leftovers are removed only
  // after a worker was launched.
  std::optional<SpoolTarget> target;
  if (auto started = StartWorker(std::move(stop), wg, target); !started || !target) return started;
  // Dot-files of a run that ended between writing and renaming (a crash, a power cut).
  for (const std::string& path : detail::RemoveLeftovers(target->directory, target->names)) {
    logging::Info("Removed leftover temporary spool file {}", path);
  }
  return {};
}

// The caller holds worker_lock_ and flush_lock_. lock_ is released on return, so configuration
// reads do not wait for the directory cleanup in Start.
Status Spooler::StartWorker(std::stop_token stop, WaitGroup* wg,
                            std::optional<SpoolTarget>& target) {
  std::lock_guard lock(lock_);
  if (config_ == nullptr) return Fail(Error("configuration not set"));
  // Comes before the other checks, so a disabled spooler starts successfully even with a null wait
  // group.
  if (config_->is_disabled) return {};
  if (auto valid = Validate(*config_); !valid) return valid;
  if (wg == nullptr) return Fail(Error("waitgroup not provided"));
  if (worker_ && worker_->Running()) {
    return Fail(Error("chain monitoring spooler already started"));
  }

  logging::Debug("Starting Chain Monitoring spooler");
  LogConfig(*config_);

  worker_ = std::make_unique<WorkerThread>();
  // The interval and the callback are captured by value, so Run reads them without a lock. A later
  // Configure or SetEnvironment changes them only for the next worker, while file names and
  // directories follow at the next flush.
  worker_->Start(std::move(stop), *wg,
                 [this, interval = FlushInterval(config_.get()),
                  on_flush = environment_.on_flush](std::stop_token token) {
                   SetCurrentThreadName("spool-flush");
                   Run(std::move(token), interval, on_flush);
                 });
  target = SpoolTarget{SpoolDirectory(config_.get(), environment_),
                       {MetricsSpoolFileName(config_.get()), StatsSpoolFileName(config_.get())}};
  return {};
}

void Spooler::Stop() {
  std::lock_guard lock(worker_lock_);
  // Joining under worker_lock_ cannot deadlock with a flush, which takes only flush_lock_ and
  // lock_. The finished worker object stays until Start discards it.
  if (worker_) worker_->Stop();
}

void Spooler::Run(std::stop_token stop, std::chrono::nanoseconds interval,
                  const std::function<void(const Status&, FlushReport)>& on_flush) {
  // The first flush comes one interval after the start, not at once.
  auto next = DeadlineAfter(std::chrono::steady_clock::now(), interval);
  while (SleepUntil(next, stop)) {
    const Status result = Flush();
    const FlushReport report = LogErrorIfNeeded(result);
    if (on_flush) on_flush(result, report);
    // Counting from the previous deadline avoids drift. With a 60 s interval, a flush from 60 to
    // 65 is followed by one at 120; if it lasts until 200, the next runs at 200 and the one after
    // at 260.
    next = DeadlineAfter(next, interval);
    // A tick that fell due during a slow flush fires at once; further missed ones are dropped.
    next = std::max(next, std::chrono::steady_clock::now());
  }
  logging::Debug("Stopping Chain Monitoring spooler");
}

// Only a repeat of the directly preceding failure is demoted. Failure A, A, success, A reports
// kError, kDebug, kOk, kError, because a success clears the remembered text.
FlushReport Spooler::LogErrorIfNeeded(const Status& result) {
  std::unique_lock lock(lock_);
  if (result) {
    previous_error_.clear();
    return FlushReport::kOk;
  }
  const Error& error = result.error();
  if (error.Text() == previous_error_) {
    // Logging happens without lock_, so metric lookups do not wait for it; the text comes from the
    // result, not from the guarded member.
    lock.unlock();
    logging::Debug("{}", error.Text());
    return FlushReport::kDebug;
  }
  previous_error_ = error.Text();
  lock.unlock();
  logging::WithError(error).Error("Failed to flush Chain Monitoring data");
  return FlushReport::kError;
}

Status Spooler::Flush() {
  // Flushes run one at a time; the configuration lock is only held to take a snapshot, so metric
  // lookups never wait for file I/O.
  std::lock_guard flushing(flush_lock_);
  std::shared_ptr<const Config> config;
  SpoolerEnvironment env;
  {
    std::lock_guard lock(lock_);
    config = config_;
    // Copied under the same lock as the configuration, so a concurrent SetEnvironment or Reset
    // cannot switch the clock or file operations between the two files.
    env = environment_;
  }
  if (config == nullptr) return Fail(Error("configuration not set"));
  if (auto metrics = FlushFile(*config, env, /*stats=*/false); !metrics) return metrics;
  return FlushFile(*config, env, /*stats=*/true);
}

Status Spooler::FlushFile(const Config& config, const SpoolerEnvironment& env, bool stats) {
  const std::string file_name = stats ? StatsSpoolFileName(&config) : MetricsSpoolFileName(&config);
  const std::string directory = SpoolDirectory(&config, env);
  auto file = detail::SpoolFile::Create(env.file_ops, directory, file_name);
  if (!file) {
    return Fail(Error::Wrap(stats ? "failed to create temporary stats spool file"
                                  : "failed to create temporary generic metrics spool file",
                            file.error()));
  }

  int written = 0;
  std::string prefix;
  auto write_metric = [&](std::string_view check, const Identifiable& metric,
                          std::string_view timestamp) {
    // The store hands out Identifiable, which is unrelated to Marshaler, so a cross-cast is
    // needed; metrics that cannot render are skipped.
    const auto* marshaler = dynamic_cast<const Marshaler*>(&metric);
    if (marshaler == nullptr) return;
    prefix.clear();
    if (!timestamp.empty()) {
      prefix += timestamp;
      prefix += ' ';
    }
    prefix += CheckName(check, config);
    if (WriteLinesWithPrefix(*file, prefix, marshaler->MarshalLines())) ++written;
  };
  if (stats) {
    // One timestamp for every line of the file.
    const std::string timestamp = GetChainMonitoringTimestamp(env.clock().wall);
    // Write results are not checked here; a failed write surfaces when Commit refuses the file.
    file->WriteLine({}, kStatsHeader);
    file->WriteLine({}, kStatsFormat);
    // The visitor never fails, so neither does the walk.
    (void)store_.ForEachStat([&](std::string_view check, const Identifiable& metric) -> Status {
      write_metric(check, metric, timestamp);
      return {};
    });
  } else {
    file->WriteLine({}, kMetricsHeader);
    // The visitor never fails, so neither does the walk.
    (void)store_.ForEachMetric([&](std::string_view check, const Identifiable& metric) -> Status {
      write_metric(check, metric, {});
      return {};
    });
  }

  if (stats) {
    logging::Trace("Flushed {} Chain Monitoring stats to {}", written, file->TempPath());
    logging::Trace("Moving temporary stats spool file from {} to {}", file->TempPath(),
                   file->FinalPath());
  } else {
    logging::Trace("Flushed {} Chain Monitoring generic metrics to {}", written, file->TempPath());
    logging::Trace("Moving temporary generic metrics spool file from {} to {}", file->TempPath(),
                   file->FinalPath());
  }
  // A file that could not be written whole never replaces the previous one.
  if (auto committed = file->Commit(); !committed) {
    // Separates a failed move from trouble in an earlier step, which is reported as a write
    // failure.
    const bool moving = committed.error().step == detail::SpoolFile::CommitError::kRename;
    std::string_view context;
    if (moving) {
      context = stats ? "failed to move or copy temporary stats spool file to spool directory"
                      : "failed to move or copy temporary generic metrics spool file to spool "
                        "directory";
    } else {
      context = stats ? "failed to write temporary stats spool file"
                      : "failed to write temporary generic metrics spool file";
    }
    return Fail(Error::Wrap(context, committed.error().error));
  }
  return {};
}

void Spooler::Reset() {
  // Must come before lock_ is taken: a worker finishing its flush needs lock_ for its snapshot and
  // error state, so joining it under that lock would deadlock.
  Stop();
  std::lock_guard lock(lock_);
  config_.reset();
  previous_error_.clear();
  environment_ = SpoolerEnvironment{};
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

void Spooler::SetEnvironment(SpoolerEnvironment environment) {
  std::lock_guard lock(lock_);
  // FlushFile calls the clock unconditionally, so an empty one is replaced here.
  if (!environment.clock) environment.clock = SystemClock();
  environment_ = std::move(environment);
}

}  // namespace korvane::chainmonitoring
