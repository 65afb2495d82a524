#include "chainmonitoring/detail/spool_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace korvane::chainmonitoring::detail {
namespace {

std::uint32_t RandomNumber() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<std::uint32_t>(engine());
}

Error SystemError(std::string_view what, const std::string& path, int error) {
  return Errorf("{} {}: {}", what, path, std::strerror(error));
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string SystemTempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

std::optional<TempFile> TempFile::Create(const std::string& directory, std::string_view prefix) {
  std::string base = directory;
  if (!base.empty() && base.back() != '/') base += '/';
  base += prefix;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = base + std::to_string(RandomNumber());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(fd, std::move(path));
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  other.path_.clear();
}

TempFile::~TempFile() {
  Close();
  if (!path_.empty()) ::unlink(path_.c_str());
}

void TempFile::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool BufferedWriter::WriteAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool BufferedWriter::WriteLine(std::string_view prefix, std::string_view line) {
  if (failed_) return false;
  const std::size_t size = prefix.size() + line.size() + 2;
  if (buffer_.size() + size > kSize && !Flush()) return false;
  if (!prefix.empty()) {
    buffer_ += prefix;
    buffer_ += ' ';
  }
  buffer_ += line;
  buffer_ += '\n';
  return true;
}

bool BufferedWriter::Flush() {
  if (failed_) return false;
  if (!WriteAll(buffer_)) failed_ = true;
  buffer_.clear();
  return !failed_;
}

Result<Moved> MoveOrCopyFile(const std::string& from, const std::string& to,
                             const RenameFn& rename) {
  const bool moved = rename ? rename(from, to) : ::rename(from.c_str(), to.c_str()) == 0;
  if (moved) return Moved::kRenamed;

  Fd source{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (source.fd < 0) return Fail(SystemError("open", from, errno));
  Fd destination{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (destination.fd < 0) return Fail(SystemError("open", to, errno));
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(source.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SystemError("read", from, errno));
    if (n == 0) break;
    std::string_view data(chunk, static_cast<std::size_t>(n));
    while (!data.empty()) {
      const ssize_t w = ::write(destination.fd, data.data(), data.size());
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Fail(SystemError("write", to, w < 0 ? errno : EIO));
      data.remove_prefix(static_cast<std::size_t>(w));
    }
  }
  return Moved::kCopied;
}

}  // namespace korvane::chainmonitoring::detail
