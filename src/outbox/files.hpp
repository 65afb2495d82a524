#pragma once

// The few file operations the outbox store needs, behind an interface so that tests can make a
// disk fill up or fail without root tricks. Handles are small integers of the layer.
//
//   outbox::Files& files = outbox::PosixFiles();   // the real file system
//   auto h = files.Open(path, outbox::OpenMode::kCreate);
//   if (auto s = files.WriteAt(*h, offset, bytes); !s) return s;
//   if (auto s = files.Sync(*h); !s) return s;
//   return files.Close(*h);
// Errors carry the path and the system's reason ("write /x/0000000000000001.seg: No space left
// on device").
// Thread-safety: PosixFiles may be used from any thread; a handle belongs to one user at a time.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace korvane::outbox {

enum class OpenMode {
  kRead,    // an existing file, read only
  kWrite,   // an existing file, read and write
  kCreate,  // read and write, created when missing
};

class Files {
 public:
  virtual ~Files() = default;

  // Makes `dir` unless it exists as a directory already (its parent must exist).
  virtual Status MakeDirectory(const std::string& dir) = 0;
  // The names of the regular files in `dir`.
  virtual Result<std::vector<std::string>> List(const std::string& dir) = 0;
  virtual Result<int> Open(const std::string& path, OpenMode mode) = 0;
  virtual Status Close(int handle) = 0;
  virtual Result<std::uint64_t> Size(int handle) = 0;
  // Reads up to out.size() bytes at `offset`; fewer only at the end of the file.
  virtual Result<std::size_t> ReadAt(int handle, std::uint64_t offset, std::span<char> out) = 0;
  // Writes all of `bytes` at `offset`, or fails.
  virtual Status WriteAt(int handle, std::uint64_t offset, std::span<const char> bytes) = 0;
  virtual Status Truncate(int handle, std::uint64_t size) = 0;
  // Makes the file's data durable (fdatasync).
  virtual Status Sync(int handle) = 0;
  // Makes the directory's entries durable (a file made or removed survives a power cut).
  virtual Status SyncDirectory(const std::string& dir) = 0;
  virtual Status Remove(const std::string& path) = 0;
  // Takes the lock file `path` for this process: made (empty) when missing and locked
  // exclusively without waiting (flock). The lock lasts until Close(handle), or until the
  // process ends, whichever way it ends. When another process holds it, the error wraps
  // kErrLocked and names the holder's process id where the kernel tells it (/proc/locks).
  virtual Result<int> Lock(const std::string& path) = 0;
  // False once the file behind `handle` is no longer in any directory (removed, or its
  // directory removed).
  virtual Result<bool> Linked(int handle) = 0;
};

// The lock of Files::Lock is held by another process.
extern const Error kErrLocked;

// The real file system; one instance for the process.
Files& PosixFiles();

}  // namespace korvane::outbox
