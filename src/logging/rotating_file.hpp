#pragma once

// A log file that is rotated by size.
//
// The file is opened on the first write (appending when it exists; a missing directory is made
// with mode 0755, a new file with mode 0600). An existing file whose last line was cut (a crash or
// power loss in the middle of a write) gets a line feed before the first new entry, so that the
// fragment never runs into it. Before a write that would take the file past `max_size` bytes the
// file is renamed to "<name without extension>-<UTC time as 2006-01-02T15-04-05.000><extension>"
// and a new file with the old file's mode takes its place.
// After the first open and after each rotation a background worker of this object deletes
// rotated files beyond the `max_backups` newest and those older than `max_age`, so the writing
// thread never waits for the directory scan. The wall clock may be stepped at any time (a unit
// boots with a wrong clock and sets it later), so neither order nor age relies on it alone:
// - Files this object rotated are newer than every other rotated file and are ordered by when
//   they were rotated; they age on the monotonic clock, and a clock step never deletes them.
// - Other rotated files (an earlier run's) are ordered by the time in their names and are old
//   only when both their name and the monotonic time since this object first saw them say so:
//   a step of the wall clock while the service runs makes none of them look older.
// Entries that cannot be written (no permission, full disk, unusable path) are dropped silently;
// the next write tries again. An entry is written whole or not at all: a write that fails
// part-way is cut back from the file. An entry that alone exceeds `max_size` is written whole into
// a fresh file rather than dropped. Thread-safety: write() may be called from any thread; one lock
// serialises writes and rotation.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/worker_thread.hpp"
#include "logging/detail/whole_line.hpp"
#include "logging/sink.hpp"

namespace korvane::logging {

inline constexpr std::int64_t kMebibyte = 1024 * 1024;

struct RotatingFileOptions {
  std::string filename;
  std::int64_t max_size = 0;    // bytes; zero or negative means 100 MiB
  std::size_t max_backups = 3;  // rotated files kept; 0 keeps all
  std::chrono::system_clock::duration max_age = std::chrono::hours(24);  // zero keeps all
  Clock clock;  // for rotation names and the age of other runs' files; empty: the system clock
  MonotonicClock monotonic_clock;  // for the age of files rotated here; empty: steady_clock
};

class RotatingFile final : public Sink {
 public:
  explicit RotatingFile(RotatingFileOptions options);
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  void Write(std::string_view line) noexcept override;

  // Blocks until every clean-up requested so far has run.
  void WaitForCleanup();

  const std::string& Filename() const noexcept { return options_.filename; }
  std::int64_t MaxSize() const noexcept { return max_size_; }

 private:
  std::chrono::system_clock::time_point Now() const;
  std::chrono::steady_clock::time_point MonotonicNow() const;
  Status OpenFor(std::size_t len);
  Status Rotate();
  Status Create(unsigned mode, bool exact_mode);
  void CloseFile() noexcept;
  void RequestCleanup() noexcept;
  void CleanupLoop(std::stop_token stop);
  void CleanupOnce();

  const RotatingFileOptions options_;
  const std::int64_t max_size_;

  // A file this object rotated: its name in the directory and when it was rotated.
  struct Rotation {
    std::string name;
    std::chrono::steady_clock::time_point at;
  };

  std::mutex mu_;
  int fd_ = -1;
  std::int64_t size_ = 0;
  detail::WholeLineWriter writer_;
  std::vector<Rotation> new_rotations_;  // rotated since the clean-up last took them

  // Used by the clean-up worker only.
  std::vector<Rotation> rotations_;  // oldest first
  // Other runs' rotated files by name: the monotonic time at which each would have been rotated,
  // judged by the wall clock when it was first seen.
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> found_;

  std::mutex cleanup_mu_;
  std::condition_variable_any cleanup_cv_;
  bool cleanup_requested_ = false;
  bool cleanup_running_ = false;
  WorkerThread cleaner_;  // last member: stopped and joined before the state it uses goes away
};

}  // namespace korvane::logging
