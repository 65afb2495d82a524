/*
 * Carries out the outbox's file operations as direct POSIX calls on plain descriptors. A failing
 * call becomes an Error made of the operation, the path and the system's reason; methods that get
 * only a descriptor look its path up in /proc, so nothing is stored per open file. Descriptors
 * from Open and Lock belong to the caller until Close. Written data is durable only after Sync,
 * and a created or removed name only after SyncDirectory.
 */
#include "outbox/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace korvane::outbox {

// Lock attaches this as the cause of its error, so callers can test for it whatever path or
// process id the text carries.
const Error kErrLocked("locked by another process");

namespace {

// Takes the error number as an argument so that a caller can pass one saved before clean-up, or
// one it chose itself, as MakeDirectory does with ENOTDIR.
Error SystemError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

// The path of each open descriptor, for error texts.
class Posix final : public Files {
 public:
  // Tries mkdir first and inspects the path only on failure, so a directory made by someone else
  // in between still counts as success.
  Status MakeDirectory(const std::string& dir) override {
    if (::mkdir(dir.c_str(), 0750) == 0) return {};
    // Saved because the stat below may overwrite errno.
    const int err = errno;
    struct stat st{};
    // stat follows symbolic links, so a link to a directory is accepted too.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    if (err == EEXIST) return Fail(SystemError("mkdir", dir, ENOTDIR));
    return Fail(SystemError("mkdir", dir, err));
  }

  Result<std::vector<std::string>> List(const std::string& dir) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return Fail(SystemError("open", dir, errno));
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(d)) {
      // Some file systems do not report a type. Those entries are kept, so the list can then hold
      // names that are not regular files.
      if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) names.emplace_back(entry->d_name);
    }
    ::closedir(d);
    // With an unknown type, the two dot entries get past the filter above. The names stay in
    // directory order, unsorted.
    std::erase_if(names, [](const std::string& n) { return n == "." || n == ".."; });
    return names;
  }

  Result<int> Open(const std::string& path, OpenMode mode) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kRead:
        flags |= O_RDONLY;
        break;
      case OpenMode::kWrite:
        flags |= O_RDWR;
        break;
      case OpenMode::kCreate:
        // No O_TRUNC: an existing file keeps its contents.
        flags |= O_RDWR | O_CREAT;
        break;
    }
    const int fd = ::open(path.c_str(), flags, 0640);
    if (fd < 0) return Fail(SystemError("open", path, errno));
    return fd;
  }

  Status Close(int handle) override {
    if (::close(handle) != 0) return Fail(SystemError("close", Name(handle), errno));
    return {};
  }

  Result<std::uint64_t> Size(int handle) override {
    struct stat st{};
    if (::fstat(handle, &st) != 0) return Fail(SystemError("stat", Name(handle), errno));
    return static_cast<std::uint64_t>(st.st_size);
  }

  // Loops because pread may return less than asked. Asking for 100 bytes at offset 50 of a
  // 120-byte file yields 70, then 0 at the end, so the result is 70.
  Result<std::size_t> ReadAt(int handle, std::uint64_t offset, std::span<char> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n =
          ::pread(handle, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        // Interrupted before any byte moved: the same range is tried again.
        if (errno == EINTR) continue;
        return Fail(SystemError("read", Name(handle), errno));
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  // A failure can come after part of the range was written, so the file may then hold some of the
  // new bytes.
  Status WriteAt(int handle, std::uint64_t offset, std::span<const char> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(handle, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SystemError("write", Name(handle), errno));
      }
      // After a short write of 1000 out of 4096 bytes, the next call starts 1000 further on with
      // 3096 left.
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  Status Truncate(int handle, std::uint64_t size) override {
    if (::ftruncate(handle, static_cast<off_t>(size)) != 0) {
      return Fail(SystemError("truncate", Name(handle), errno));
    }
    return {};
  }

  Status Sync(int handle) override {
    if (::fdatasync(handle) != 0) return Fail(SystemError("sync", Name(handle), errno));
    return {};
  }

  Status SyncDirectory(const std::string& dir) override {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(SystemError("open", dir, errno));
    const int rc = ::fsync(fd);
    // Saved before close, which may change errno.
    const int err = errno;
    ::close(fd);
    if (rc != 0) return Fail(SystemError("sync", dir, err));
    return {};
  }

  Status Remove(const std::string& path) override {
    // A file already gone counts as removed, so a removal can be repeated.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Fail(SystemError("remove", path, errno));
    }
    return {};
  }

  Result<int> Lock(const std::string& path) override {
    // Read only: a descriptor open for writing would keep the file system from being made
    // read-only. The file stays empty: the kernel's lock table names the holder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return Fail(SystemError("open", path, errno));
    // flock ties the lock to this open of the file, so a second Lock on the path is refused even
    // within the same process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      // Looked up while `fd` is still open, since LockHolder identifies the file through it. The
      // holder may have let go by then, in which case the error carries no process id.
      const std::optional<long> holder = err == EWOULDBLOCK ? LockHolder(fd) : std::nullopt;
      ::close(fd);
      if (err != EWOULDBLOCK) return Fail(SystemError("lock", path, err));
      if (holder) {
        return Fail(Error::WithCause(fmt::format("{} is {} (pid {})", path, kErrLocked, *holder),
                                     kErrLocked));
      }
      return Fail(Error::WithCause(fmt::format("{} is {}", path, kErrLocked), kErrLocked));
    }
    // The open descriptor is the lock; closing it releases the lock.
    return fd;
  }

  Result<bool> Linked(int handle) override {
    struct stat st{};
    if (::fstat(handle, &st) != 0) return Fail(SystemError("stat", Name(handle), errno));
    // Asks the open file, not its path, so a new file under the same name does not count.
    return st.st_nlink > 0;
  }

 private:
  // The process holding a flock on the file behind `fd`, from /proc/locks, whose lines read
  // "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF" (device numbers in hex).
  static std::optional<long> LockHolder(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    // Compared as text, so it must match the kernel's padding: device 8:1 with inode 1234 gives
    // "08:01:1234".
    const std::string id =
        fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev), st.st_ino);
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return std::nullopt;
    std::optional<long> holder;
    std::array<char, 256> line{};
    while (!holder && std::fgets(line.data(), line.size(), locks) != nullptr) {
      // Both arrays are one longer than their width in the sscanf format, leaving room for the
      // terminating null.
      std::array<char, 16> kind{};
      std::array<char, 64> file{};
      long pid = 0;
      // Waiters are listed with "->" before their kind; they hold nothing.
      if (std::sscanf(line.data(), "%*d: %15s %*s %*s %ld %63s", kind.data(), &pid, file.data()) ==
              3 &&
          std::string_view(kind.data()) == "FLOCK" && std::string_view(file.data()) == id) {
        holder = pid;
      }
    }
    std::fclose(locks);
    return holder;
  }

  // The file behind a descriptor, read back from /proc only when an error is reported.
  static std::string Name(int handle) {
    char target[512];
    const std::string link = "/proc/self/fd/" + std::to_string(handle);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) return "fd " + std::to_string(handle);
    // readlink adds no terminator, so the length comes from its result.
    return std::string(target, static_cast<std::size_t>(n));
  }
};

}  // namespace

Files& PosixFiles() {
  static Posix files;
  return files;
}

}  // namespace korvane::outbox
