#pragma once

// File plumbing of the spool flush. A spool file is replaced only by a rename: its new content is
// written to a dot-file next to it (the Checkmk agent skips dot-files), checked, synced to the
// disk and renamed over the live file, and the directory is synced after the rename, so a reader
// sees the old file or the new one, never an empty or partial one, also after a power cut.
//
//   auto file = detail::SpoolFile::Create(ops, "/spool", "korvane.txt");  // /spool/.korvane.txt123
//   file->WriteLine("korvane", line);
//   file->Commit();   // on failure the live file is untouched, the dot-file gone
//   detail::RemoveLeftovers("/spool", names);  // at start: dot-files a crash left behind
// Thread-safety: none; one flush uses a SpoolFile at a time.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace korvane::chainmonitoring::detail {

// Mode of every spool file, whatever the process umask: the agent may run as another user.
inline constexpr mode_t kSpoolFileMode = 0644;

// The system calls of a flush. Each behaves as its POSIX namesake (-1 and errno on failure); a
// null member uses the real call. Tests replace them to make a disk fill up or a rename fail.
struct FileOps {
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write{};
  std::function<int(int fd)> close{};
  std::function<int(const char* from, const char* to)> rename{};
  std::function<int(int fd)> fsync{};  // of the dot-file before the rename, the directory after
};

// The next content of one spool file, written to "<directory>/.<name><random decimal>".
class SpoolFile {
 public:
  // Fails with "create in <directory>: <reason>".
  static Result<SpoolFile> Create(const FileOps& ops, const std::string& directory,
                                  std::string_view name);
  SpoolFile(SpoolFile&& other) noexcept;
  SpoolFile& operator=(SpoolFile&&) = delete;
  // Removes the dot-file unless it was committed.
  ~SpoolFile();

  const std::string& TempPath() const noexcept { return temp_path_; }
  const std::string& FinalPath() const noexcept { return final_path_; }

  // Writes "<prefix> <line>\n" ("<line>\n" for an empty prefix) through a buffer. After the first
  // failure this and every later call return false; Commit() then reports the failure.
  bool WriteLine(std::string_view prefix, std::string_view line);

  // Flushes, syncs and closes the dot-file, renames it over the live file and syncs the
  // directory, so that the new file is on the disk under its name when this returns. Errors:
  // "write in <directory>: <reason>", "sync in <directory>: <reason>", "close in <directory>:
  // <reason>" (wrapped by the caller as a write failure), "rename to <final path>: <reason>" (a
  // move failure); the live file then stays as it was and the dot-file is removed. "sync
  // <directory>: <reason>" (a move failure too) comes after the rename: the new file is in place
  // but may not survive a power cut.
  struct CommitError {
    enum Step { kWrite, kRename } step;
    Error error;
  };
  std::expected<void, CommitError> Commit();

 private:
  SpoolFile(FileOps ops, int fd, std::string directory, std::string temp_path,
            std::string final_path);
  bool WriteAll(std::string_view data);
  bool FlushBuffer();
  void CloseFd() noexcept;
  // Errors: "sync <directory>: <reason>".
  Status SyncDirectory() const;

  static constexpr std::size_t kBufferSize = 4096;

  FileOps ops_;
  int fd_ = -1;
  std::string directory_;
  std::string temp_path_;  // empty once committed or moved from
  std::string final_path_;
  std::string buffer_;
  int write_errno_ = 0;  // the first failed write
};

// Removes the dot-files "<directory>/.<name><random decimal>" of every name in `names` that a
// process ended between writing and renaming left behind (a crash, a kill, a power cut), and
// nothing else: no other file, no directory, no symbolic link. Returns the paths removed. Must not
// run while a SpoolFile of these names is open.
std::vector<std::string> RemoveLeftovers(const std::string& directory,
                                         std::span<const std::string> names);

}  // namespace korvane::chainmonitoring::detail
