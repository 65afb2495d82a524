#include "outbox/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::outbox {
namespace {

Error SystemError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

// The path of each open descriptor, for error texts.
class Posix final : public Files {
 public:
  Status MakeDirectory(const std::string& dir) override {
    if (::mkdir(dir.c_str(), 0750) == 0) return {};
    const int err = errno;
    struct stat st{};
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    if (err == EEXIST) return Fail(SystemError("mkdir", dir, ENOTDIR));
    return Fail(SystemError("mkdir", dir, err));
  }

  Result<std::vector<std::string>> List(const std::string& dir) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return Fail(SystemError("open", dir, errno));
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(d)) {
      if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) names.emplace_back(entry->d_name);
    }
    ::closedir(d);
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

  Result<std::size_t> ReadAt(int handle, std::uint64_t offset, std::span<char> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n =
          ::pread(handle, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SystemError("read", Name(handle), errno));
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  Status WriteAt(int handle, std::uint64_t offset, std::span<const char> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(handle, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SystemError("write", Name(handle), errno));
      }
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
    const int err = errno;
    ::close(fd);
    if (rc != 0) return Fail(SystemError("sync", dir, err));
    return {};
  }

  Status Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Fail(SystemError("remove", path, errno));
    }
    return {};
  }

 private:
  // The file behind a descriptor, read back from /proc only when an error is reported.
  static std::string Name(int handle) {
    char target[512];
    const std::string link = "/proc/self/fd/" + std::to_string(handle);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) return "fd " + std::to_string(handle);
    return std::string(target, static_cast<std::size_t>(n));
  }
};

}  // namespace

Files& PosixFiles() {
  static Posix files;
  return files;
}

}  // namespace korvane::outbox
