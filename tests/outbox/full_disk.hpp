/*
 * Passes file operations on to the real file system and meters the bytes written, so that a test
 * can make a store run out of space at a chosen point and free it again. Once a write exceeds the
 * budget, later non-empty writes fail too, until the test raises the budget.
 */
#pragma once

// A Files for tests: the real file system, with a disk that fills up after `budget` bytes.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "outbox/files.hpp"

namespace korvane::outbox {

class FullDisk final : public Files {
 public:
  // Atomic because a test changes it while a relay may be writing on another thread.
  std::atomic<std::uint64_t> budget = UINT64_MAX;
  std::atomic<int> writes_failed = 0;

  Status MakeDirectory(const std::string& d) override { return real_.MakeDirectory(d); }
  Result<std::vector<std::string>> List(const std::string& d) override { return real_.List(d); }
  Result<int> Open(const std::string& p, OpenMode m) override { return real_.Open(p, m); }
  Status Close(int h) override { return real_.Close(h); }
  Result<std::uint64_t> Size(int h) override { return real_.Size(h); }
  Result<std::size_t> ReadAt(int h, std::uint64_t o, std::span<char> b) override {
    return real_.ReadAt(h, o, b);
  }
  Status WriteAt(int h, std::uint64_t o, std::span<const char> b) override {
    if (b.size() > budget) {
      // Half of it lands, as a real disk running full would leave it.
      (void)real_.WriteAt(h, o, b.first(b.size() / 2));
      // At zero, no smaller write slips through afterwards: a 140-byte write against a budget of
      // 50 leaves 70 bytes on disk, and then even a single byte is refused.
      budget = 0;
      ++writes_failed;
      return Fail(Error(std::strerror(ENOSPC)));
    }
    budget -= b.size();
    return real_.WriteAt(h, o, b);
  }
  Status Truncate(int h, std::uint64_t s) override { return real_.Truncate(h, s); }
  Status Sync(int h) override { return real_.Sync(h); }
  Status SyncDirectory(const std::string& d) override { return real_.SyncDirectory(d); }
  Status Remove(const std::string& p) override { return real_.Remove(p); }
  Result<int> Lock(const std::string& p) override { return real_.Lock(p); }
  Result<bool> Linked(int h) override { return real_.Linked(h); }

 private:
  Files& real_ = PosixFiles();
};

}  // namespace korvane::outbox
