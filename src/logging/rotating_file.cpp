#include "logging/rotating_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "common/thread_name.hpp"
#include "logging/detail/format.hpp"

namespace korvane::logging {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDefaultMaxSize = 100 * kMebibyte;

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

}  // namespace

RotatingFile::RotatingFile(RotatingFileOptions options)
    : options_(std::move(options)),
      max_size_(options_.max_size > 0 ? options_.max_size : kDefaultMaxSize) {}

RotatingFile::~RotatingFile() {
  if (cleaner_.joinable()) {
    cleaner_.request_stop();
    cleaner_.join();
  }
  CloseFile();
}

std::chrono::system_clock::time_point RotatingFile::Now() const {
  return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

void RotatingFile::Write(std::string_view line) noexcept {
  try {
    std::lock_guard lock(mu_);
    const auto len = static_cast<std::int64_t>(line.size());
    if (fd_ < 0) {
      if (!OpenFor(line.size())) return;
    } else if (size_ > 0 && size_ + len > max_size_) {
      if (!Rotate()) return;
    }
    if (writer_.Write(fd_, line)) size_ += len;
  } catch (...) {
    // a log entry that cannot be written is lost for this file only
  }
}

bool RotatingFile::OpenFor(std::size_t len) {
  struct stat st{};
  if (::stat(options_.filename.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    if (!Create(0600, false)) return false;
    RequestCleanup();
    return true;
  }
  if (st.st_size > 0 && st.st_size + static_cast<std::int64_t>(len) > max_size_) return Rotate();
  fd_ = ::open(options_.filename.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd_ < 0) return false;
  size_ = st.st_size;
  RequestCleanup();
  return true;
}

bool RotatingFile::Rotate() {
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
    if (::rename(options_.filename.c_str(), rotated.c_str()) != 0) return false;
    replaced = true;
  }
  if (!Create(mode, replaced)) return false;
  RequestCleanup();
  return true;
}

bool RotatingFile::Create(unsigned mode, bool exact_mode) {
  MakeDirs(fs::path(options_.filename).parent_path());
  fd_ = ::open(options_.filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC,
               static_cast<mode_t>(mode));
  if (fd_ < 0) return false;
  writer_.Reset();
  // the umask must not narrow the mode the replaced file had
  if (exact_mode) (void)::fchmod(fd_, static_cast<mode_t>(mode));
  size_ = 0;
  return true;
}

void RotatingFile::CloseFile() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RotatingFile::RequestCleanup() noexcept {
  std::lock_guard lock(cleanup_mu_);
  cleanup_requested_ = true;
  if (!cleaner_.joinable()) {
    try {
      cleaner_ = std::jthread([this](std::stop_token stop) {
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
  struct Rotated {
    std::chrono::system_clock::time_point time;
    fs::path path;
  };
  std::vector<Rotated> rotated;
  std::error_code ec;
  const fs::path dir = parts.dir.empty() ? fs::path(".") : parts.dir;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + parts.ext.size() || !name.starts_with(prefix) ||
        !name.ends_with(parts.ext)) {
      continue;
    }
    const std::string_view stamp = std::string_view(name).substr(
        prefix.size(), name.size() - prefix.size() - parts.ext.size());
    if (auto t = detail::ParseRotationTimestamp(stamp)) rotated.push_back({*t, it->path()});
  }
  std::sort(rotated.begin(), rotated.end(),
            [](const Rotated& a, const Rotated& b) { return a.time > b.time; });
  const auto cutoff = Now() - options_.max_age;
  for (std::size_t i = 0; i < rotated.size(); ++i) {
    const bool too_many = options_.max_backups > 0 && i >= options_.max_backups;
    const bool too_old = options_.max_age.count() > 0 && rotated[i].time < cutoff;
    if (too_many || too_old) fs::remove(rotated[i].path, ec);
  }
}

}  // namespace korvane::logging
