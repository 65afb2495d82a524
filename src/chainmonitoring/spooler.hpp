#pragma once

// The spooler: holds the chain-monitoring configuration, derives the check name, histogram window,
// spool directory, file names and flush period from it, and runs the flush worker that rewrites
// the two spool files a Checkmk agent reads:
//
//   | <dir>/<name>.txt         <<<tvk_generic_metrics>>>   then "<service> <metric line>"
//   | <dir>/<name>_stats.txt   <<<stats>>>, FORMAT=MLF1    then "<timestamp> <service> <line>"
//
// Each file is written to a dot-file in the spool directory first (the agent skips dot-files),
// checked, synced to the disk and renamed over the live file, and the directory is synced after:
// a reader never sees an empty or partial spool file, not even after a power cut, and a flush
// that fails leaves the previous file in place.
// Thread-safety: every operation may be called from any thread. A flush holds the spooler's flush
// lock throughout (lock order: flush lock, then the store's locks, then a metric's own lock);
// configuration reads take a separate short lock, so lookups never wait for file I/O. The
// spooler owns its flush worker: Stop(), Reset() and the destructor end it and join it (after a
// flush in progress), so none of them may be called from the worker's own flush callback.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "chainmonitoring/clock.hpp"
#include "chainmonitoring/config.hpp"
#include "chainmonitoring/detail/spool_file.hpp"
#include "chainmonitoring/store.hpp"
#include "common/error.hpp"
#include "common/wait_group.hpp"
#include "common/worker_thread.hpp"

namespace korvane::chainmonitoring {

// How the outcome of one worker flush was logged.
enum class FlushReport {
  kOk,     // the flush succeeded (nothing logged)
  kError,  // a new failure: "Failed to flush Chain Monitoring data" at error level
  kDebug,  // the same failure as last time: its text at debug level only
};

// Seams to the system, replaceable in tests.
struct SpoolerEnvironment {
  // Its wall part stamps the lines of the stats file.
  Clock clock = SystemClock();
  // Used when the configured spool directory does not exist.
  std::string default_spool_directory{kDefaultSpoolDirectory};
  // The write, close and rename calls of a flush.
  detail::FileOps file_ops{};
  // Called by the worker after each flush, once the outcome has been logged.
  std::function<void(const Status& result, FlushReport report)> on_flush{};
};

class Spooler {
 public:
  // What a metric lookup needs from the configuration, read under one lock.
  struct LookupContext {
    std::shared_ptr<const Config> config;  // keeps `check` alive
    std::string_view check;
    std::chrono::nanoseconds aggregation_interval;
  };

  explicit Spooler(Store& store);
  Spooler(const Spooler&) = delete;
  Spooler& operator=(const Spooler&) = delete;
  ~Spooler() { Stop(); }

  // Validates and keeps the configuration; on error the previous one stays in force.
  // Errors: "config cannot be nil", "empty or invalid service name '<service>'",
  // "invalid flush interval '<interval>', must not be negative".
  Status Configure(const std::optional<Config>& config);
  bool IsConfigured() const;

  // The configured service, or "{{.Service}}" before Configure.
  std::string GetService() const;
  // The histogram window: the configured aggregation interval, or one minute.
  std::chrono::nanoseconds GetAggregationInterval() const;
  LookupContext GetLookupContext() const;

  std::chrono::nanoseconds GetFlushInterval() const;
  std::string GetSpoolDirectory() const;
  std::string GetMetricsSpoolFilePath() const;
  std::string GetStatsSpoolFilePath() const;

  // Starts the flush worker, counted on `wg` while it runs; it ends when `stop` or Stop() asks it
  // to. Before the first flush, removes the dot-files of this spooler's names that an earlier
  // run left in the spool directory when it ended between writing and renaming (logged at info
  // level, "Removed leftover temporary spool file <path>"). Does nothing when disabled. Errors:
  // "configuration not set", the errors of Validate, "waitgroup not provided", "chain monitoring
  // spooler already started".
  Status Start(std::stop_token stop, WaitGroup* wg);
  // Asks a running worker to end, without a last flush, and waits until it has; idempotent.
  void Stop();

  // Writes both spool files now, as the worker does at every tick; the stats file only when the
  // metrics file succeeded. Errors, each with its cause: "failed to create temporary generic
  // metrics spool file", "failed to write temporary generic metrics spool file", "failed to move
  // or copy temporary generic metrics spool file to spool directory", and the same for the stats
  // file; the live file then stays as it was.
  Status Flush();

  // Back to the state after construction: ends a running worker (as Stop), forgets the
  // configuration, the last flush error and any replaced environment.
  void Reset();

  // Grows at every successful Configure and every Reset: a metric looked up by name before may
  // now be filed under another check.
  std::uint64_t Generation() const noexcept { return generation_.load(std::memory_order_acquire); }
  void SetEnvironment(SpoolerEnvironment environment);

 private:
  struct SpoolTarget {
    std::string directory;
    std::array<std::string, 2> names;  // of the metrics file and the stats file
  };
  // Start() under the configuration lock; `target` is set when a worker was started.
  Status StartWorker(std::stop_token stop, WaitGroup* wg, std::optional<SpoolTarget>& target);
  void Run(std::stop_token stop, std::chrono::nanoseconds interval,
           const std::function<void(const Status&, FlushReport)>& on_flush);
  FlushReport LogErrorIfNeeded(const Status& result);
  void LogConfig(const Config& config) const;

  static std::string SpoolDirectory(const Config* config, const SpoolerEnvironment& env);
  Status FlushFile(const Config& config, const SpoolerEnvironment& env, bool stats);

  std::mutex flush_lock_;    // held for a whole flush: one flush at a time
  mutable std::mutex lock_;  // guards everything below; held only briefly, never during a flush
  std::shared_ptr<const Config> config_;
  std::string previous_error_;
  Store& store_;
  SpoolerEnvironment environment_;
  std::atomic<std::uint64_t> generation_{0};
  // Taken before the flush lock and lock_ (Start) and held while a worker is joined; the worker
  // never takes it.
  std::mutex worker_lock_;
  // Last: joined before the members it uses go. Replaced when a stopped spooler starts again.
  std::unique_ptr<WorkerThread> worker_;
};

// "YYYY-MM-DD hh:mm:ss" in UTC, the timestamp of stats lines.
std::string GetChainMonitoringTimestamp(std::chrono::system_clock::time_point now);

}  // namespace korvane::chainmonitoring
