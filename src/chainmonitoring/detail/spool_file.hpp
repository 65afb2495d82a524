#pragma once

// File plumbing of the spool flush: a temporary file that removes itself, a buffered writer with
// a sticky error, and move-or-copy into the spool directory.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace korvane::chainmonitoring::detail {

// The directory for temporary files: $TMPDIR when set and non-empty, else /tmp.
std::string SystemTempDirectory();

// A new file "<directory>/<prefix><random decimal>", mode 0600, open for writing. Removed by the
// destructor unless it was handed over with release().
class TempFile {
 public:
  static std::optional<TempFile> Create(const std::string& directory, std::string_view prefix);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  int Fd() const noexcept { return fd_; }
  const std::string& Path() const noexcept { return path_; }
  void Close() noexcept;
  // The file now lives elsewhere; nothing is left to remove.
  void Release() noexcept { path_.clear(); }

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Collects text and writes it to a file descriptor in large pieces. The first failed write makes
// this and every later write fail.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) { buffer_.reserve(kSize); }
  // Writes "<prefix> <line>\n"; an empty prefix writes "<line>\n".
  bool WriteLine(std::string_view prefix, std::string_view line);
  bool Flush();

 private:
  static constexpr std::size_t kSize = 4096;
  bool WriteAll(std::string_view data);
  int fd_;
  bool failed_ = false;
  std::string buffer_;
};

using RenameFn = std::function<bool(const std::string& from, const std::string& to)>;

enum class Moved { kRenamed, kCopied };

// Renames `from` to `to`; when that fails, copies the content over `to` (created 0666 before the
// umask, or truncated in place) and leaves `from` in place. Returns the failure of the copy.
Result<Moved> MoveOrCopyFile(const std::string& from, const std::string& to,
                             const RenameFn& rename);

}  // namespace korvane::chainmonitoring::detail
