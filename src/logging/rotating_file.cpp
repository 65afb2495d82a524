#include "logging/rotating_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/thread_name.hpp"
#include "logging/detail/format.hpp"

namespace korvane::logging {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDefaultMaxSize = 100 * kMebibyte;

// "<operation> <path>: <what errno says>".
korvane::Error SystemError(std::string_view operation, const std::string& path) {
  return Errorf("{} {}: {}", operation, path, std::strerror(errno));
}

// mkdir -p with mode 0755 for every directory it makes.
void MakeDirs(const fs::path& dir) {
  if (dir.empty()) return;
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return;
  }
}

struct NameParts {
  fs::path dir;
  std::string stem;
  std::string ext;
};

NameParts SplitName(const std::string& filename) {
  const fs::path p(filename);
  return {p.parent_path(), p.stem().string(), p.extension().string()};
}

// True when the file holds something and its last byte is not a line feed: the last entry was
// cut short, as by a power loss in the middle of a write.
bool EndsMidLine(const std::string& filename, off_t size) {
  if (size <= 0) return false;
  const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // unreadable: nothing to go by
  char last = '\n';
  const ssize_t n = ::pread(fd, &last, 1, size - 1);
  ::close(fd);
  return n == 1 && last != '\n';
}

// `now - then`, saturated at a century either way, so that no pair of times overflows.
std::chrono::steady_clock::duration WallAge(std::chrono::system_clock::time_point now,
                                            std::chrono::system_clock::time_point then) {
  using std::chrono::milliseconds;
  constexpr milliseconds kCentury =
      std::chrono::duration_cast<milliseconds>(std::chrono::years(100));
  const milliseconds age = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()) -
                           std::chrono::duration_cast<milliseconds>(then.time_since_epoch());
  return std::clamp(age, -kCentury, kCentury);
}

}  // namespace

RotatingFile::RotatingFile(RotatingFileOptions options)
    : options_(std::move(options)),
      max_size_(options_.max_size > 0 ? options_.max_size : kDefaultMaxSize) {}

RotatingFile::~RotatingFile() {
  cleaner_.Stop();
  CloseFile();
}

std::chrono::system_clock::time_point RotatingFile::Now() const {
  return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point RotatingFile::MonotonicNow() const {
  return options_.monotonic_clock ? options_.monotonic_clock() : std::chrono::steady_clock::now();
}

void RotatingFile::Write(std::string_view line) noexcept {
  try {
    std::lock_guard lock(mu_);
    const auto len = static_cast<std::int64_t>(line.size());
    // A line that cannot be written is dropped (the next write tries again): this file is where
    // its failure would be told.
    if (fd_ < 0) {
      if (!OpenFor(line.size())) return;
    } else if (size_ > 0 && size_ + writer_.Overhead() + len > max_size_) {
      if (!Rotate()) return;
    }
    const std::int64_t written = writer_.Overhead() + len;
    if (writer_.Write(fd_, line)) size_ += written;
  } catch (...) {
    // a log entry that cannot be written is lost for this file only
  }
}

Status RotatingFile::OpenFor(std::size_t len) {
  struct stat st{};
  if (::stat(options_.filename.c_str(), &st) != 0) {
    if (errno != ENOENT) return Fail(SystemError("stat", options_.filename));
    if (auto created = Create(0600, false); !created) return created;
    RequestCleanup();
    return {};
  }
  const bool cut = EndsMidLine(options_.filename, st.st_size);
  if (st.st_size > 0 && st.st_size + (cut ? 1 : 0) + static_cast<std::int64_t>(len) > max_size_) {
    return Rotate();
  }
  fd_ = ::open(options_.filename.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd_ < 0) return Fail(SystemError("open", options_.filename));
  writer_.Reset(cut);
  size_ = st.st_size;
  RequestCleanup();
  return {};
}

Status RotatingFile::Rotate() {
  CloseFile();
  unsigned mode = 0600;
  bool replaced = false;
  struct stat st{};
  if (::stat(options_.filename.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    const NameParts parts = SplitName(options_.filename);
    auto stamp = Now();
    std::string rotated;
    // two rotations within one millisecond must not overwrite each other's file
    for (int attempt = 0; attempt < 1000; ++attempt) {
      rotated =
          (parts.dir / (parts.stem + "-" + detail::RotationTimestamp(stamp) + parts.ext)).string();
      if (::access(rotated.c_str(), F_OK) != 0) break;
      stamp += std::chrono::milliseconds(1);
    }
    if (::rename(options_.filename.c_str(), rotated.c_str()) != 0) {
      return Fail(SystemError("rename", options_.filename));
    }
    replaced = true;
    // Taken by the clean-up under this lock after its directory scan: whatever the scan saw
    // renamed is on the list by then.
    new_rotations_.push_back({fs::path(rotated).filename().string(), MonotonicNow()});
  }
  if (auto created = Create(mode, replaced); !created) return created;
  RequestCleanup();
  return {};
}

Status RotatingFile::Create(unsigned mode, bool exact_mode) {
  MakeDirs(fs::path(options_.filename).parent_path());
  fd_ = ::open(options_.filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC,
               static_cast<mode_t>(mode));
  if (fd_ < 0) return Fail(SystemError("open", options_.filename));
  writer_.Reset();
  // the umask must not narrow the mode the replaced file had
  if (exact_mode) (void)::fchmod(fd_, static_cast<mode_t>(mode));
  size_ = 0;
  return {};
}

void RotatingFile::CloseFile() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RotatingFile::RequestCleanup() noexcept {
  std::lock_guard lock(cleanup_mu_);
  cleanup_requested_ = true;
  if (!cleaner_.Started()) {
    try {
      cleaner_.Start([this](std::stop_token stop) {
        SetCurrentThreadName("log-cleanup");
        CleanupLoop(std::move(stop));
      });
    } catch (...) {
      cleanup_requested_ = false;  // no thread, no clean-up; writing matters more
      return;
    }
  }
  cleanup_cv_.notify_all();
}

void RotatingFile::WaitForCleanup() {
  std::unique_lock lock(cleanup_mu_);
  cleanup_cv_.wait(lock, [this] { return !cleanup_requested_ && !cleanup_running_; });
}

void RotatingFile::CleanupLoop(std::stop_token stop) {
  std::unique_lock lock(cleanup_mu_);
  while (cleanup_cv_.wait(lock, stop, [this] { return cleanup_requested_; })) {
    cleanup_requested_ = false;
    cleanup_running_ = true;
    lock.unlock();
    try {
      CleanupOnce();
    } catch (...) {
      // a failed scan is retried after the next rotation
    }
    lock.lock();
    cleanup_running_ = false;
    cleanup_cv_.notify_all();
  }
  cleanup_requested_ = false;
  cleanup_cv_.notify_all();
}

void RotatingFile::CleanupOnce() {
  const NameParts parts = SplitName(options_.filename);
  const std::string prefix = parts.stem + "-";
  struct Candidate {
    std::chrono::system_clock::time_point name_time;
    std::string name;
  };
  std::vector<Candidate> listed;
  std::error_code ec;
  const fs::path dir = parts.dir.empty() ? fs::path(".") : parts.dir;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + parts.ext.size() || !name.starts_with(prefix) ||
        !name.ends_with(parts.ext)) {
      continue;
    }
    const std::string_view stamp = std::string_view(name).substr(
        prefix.size(), name.size() - prefix.size() - parts.ext.size());
    if (auto t = detail::ParseRotationTimestamp(stamp)) listed.push_back({*t, std::move(name)});
  }
  if (ec) return;  // an incomplete listing must not make a kept file look like the oldest

  std::unordered_set<std::string> present;
  for (const Candidate& c : listed) present.insert(c.name);
  // A file rotated here that is gone was removed by someone else. Only rotations taken in an
  // earlier round are dropped: one renamed during this scan may be missing from the listing.
  std::erase_if(rotations_, [&](const Rotation& r) { return !present.contains(r.name); });
  std::erase_if(found_, [&](const auto& entry) { return !present.contains(entry.first); });
  {
    std::lock_guard lock(mu_);
    for (Rotation& r : new_rotations_) rotations_.push_back(std::move(r));
    new_rotations_.clear();
  }

  const auto wall_now = Now();
  const auto now = MonotonicNow();
  const bool by_age = options_.max_age.count() > 0;
  const auto max_age = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::clamp(
      options_.max_age, std::chrono::system_clock::duration::zero(),
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::years(100))));
  std::size_t kept = 0;
  std::unordered_set<std::string> removed;
  // Called newest first: keeps the file or removes it.
  auto judge = [&](const std::string& name, std::chrono::steady_clock::duration age) {
    const bool too_many = options_.max_backups > 0 && kept >= options_.max_backups;
    if (!too_many && !(by_age && age > max_age)) {
      ++kept;
    } else if (fs::remove(dir / name, ec)) {
      removed.insert(name);
    }
  };

  // This object's rotations are the newest, latest first; then every other file by its name.
  std::unordered_set<std::string> own;
  for (auto r = rotations_.rbegin(); r != rotations_.rend(); ++r) {
    // Skipped when renamed too late for this listing.
    if (!present.contains(r->name) || !own.insert(r->name).second) continue;
    judge(r->name, now - r->at);
  }
  std::erase_if(listed, [&](const Candidate& c) { return own.contains(c.name); });
  std::sort(listed.begin(), listed.end(), [](const Candidate& a, const Candidate& b) {
    return a.name_time != b.name_time ? a.name_time > b.name_time : a.name > b.name;
  });
  for (const Candidate& c : listed) {
    const auto by_name = WallAge(wall_now, c.name_time);
    // The time it would have been rotated on the monotonic clock, as its name said at first sight.
    const auto rotated_at = found_.try_emplace(c.name, now - by_name).first->second;
    judge(c.name, std::min(by_name, now - rotated_at));
  }
  std::erase_if(rotations_, [&](const Rotation& r) { return removed.contains(r.name); });
  std::erase_if(found_, [&](const auto& entry) { return removed.contains(entry.first); });
}

}  // namespace korvane::logging
