#include "chainmonitoring/detail/spool_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

namespace korvane::chainmonitoring::detail {
namespace {

std::uint32_t RandomNumber() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<std::uint32_t>(engine());
}

// "<what> <where>: <reason>". The random part of a dot-file's name never appears in an error
// text, so the same failure at every flush reads the same and is logged at error level once.
Error SystemError(std::string_view what, std::string_view where, int error) {
  return Errorf("{} {}: {}", what, where, std::strerror(error));
}

// The decimal digits of a dot-file's random part: as many as an unsigned 32-bit number has.
constexpr std::size_t kMaxRandomDigits = std::numeric_limits<std::uint32_t>::digits10 + 1;

std::string DotName(std::string_view name) {
  std::string dot = ".";
  dot += name;
  return dot;
}

// ".<name><1 to 10 decimal digits>", the name Create() gives a dot-file.
bool IsDotFileOf(std::string_view entry, std::string_view dot_name) {
  if (!entry.starts_with(dot_name)) return false;
  const std::string_view random = entry.substr(dot_name.size());
  return !random.empty() && random.size() <= kMaxRandomDigits &&
         std::all_of(random.begin(), random.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<SpoolFile> SpoolFile::Create(const FileOps& ops, const std::string& directory,
                                    std::string_view name) {
  std::string base = directory;
  if (!base.empty() && base.back() != '/') base += '/';
  std::string final_path = base;
  final_path += name;
  base += DotName(name);
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::string path = base + std::to_string(RandomNumber());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kSpoolFileMode);
    if (fd < 0) {
      error = errno;
      continue;
    }
    // The mode given to open() passes through the umask; the agent needs to read the file.
    if (::fchmod(fd, kSpoolFileMode) != 0) {
      error = errno;
      ::close(fd);
      ::unlink(path.c_str());
      break;
    }
    return SpoolFile(ops, fd, directory, std::move(path), std::move(final_path));
  }
  return Fail(SystemError("create in", directory, error));
}

SpoolFile::SpoolFile(FileOps ops, int fd, std::string directory, std::string temp_path,
                     std::string final_path)
    : ops_(std::move(ops)),
      fd_(fd),
      directory_(std::move(directory)),
      temp_path_(std::move(temp_path)),
      final_path_(std::move(final_path)) {
  buffer_.reserve(kBufferSize);
}

SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : ops_(std::move(other.ops_)),
      fd_(std::exchange(other.fd_, -1)),
      directory_(std::move(other.directory_)),
      temp_path_(std::exchange(other.temp_path_, {})),
      final_path_(std::move(other.final_path_)),
      buffer_(std::move(other.buffer_)),
      write_errno_(other.write_errno_) {}

SpoolFile::~SpoolFile() {
  CloseFd();
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

void SpoolFile::CloseFd() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SpoolFile::WriteAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ops_.write ? ops_.write(fd_, data.data(), data.size())
                                 : ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_errno_ = n < 0 ? errno : EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool SpoolFile::FlushBuffer() {
  if (write_errno_ != 0) return false;
  const bool ok = WriteAll(buffer_);
  buffer_.clear();
  return ok;
}

bool SpoolFile::WriteLine(std::string_view prefix, std::string_view line) {
  if (write_errno_ != 0) return false;
  const std::size_t size = prefix.size() + line.size() + 2;
  if (buffer_.size() + size > kBufferSize && !FlushBuffer()) return false;
  if (!prefix.empty()) {
    buffer_ += prefix;
    buffer_ += ' ';
  }
  buffer_ += line;
  buffer_ += '\n';
  return true;
}

std::expected<void, SpoolFile::CommitError> SpoolFile::Commit() {
  if (!FlushBuffer()) {
    return std::unexpected(
        CommitError{CommitError::kWrite, SystemError("write in", directory_, write_errno_)});
  }
  // Without the sync, a power cut soon after the rename can leave the live name on an empty file.
  if ((ops_.fsync ? ops_.fsync(fd_) : ::fsync(fd_)) != 0) {
    return std::unexpected(
        CommitError{CommitError::kWrite, SystemError("sync in", directory_, errno)});
  }
  // close() is where a full disk or a lost NFS server may show up first.
  const int fd = std::exchange(fd_, -1);
  if ((ops_.close ? ops_.close(fd) : ::close(fd)) != 0 && errno != EINTR) {
    return std::unexpected(
        CommitError{CommitError::kWrite, SystemError("close in", directory_, errno)});
  }
  if ((ops_.rename ? ops_.rename(temp_path_.c_str(), final_path_.c_str())
                   : ::rename(temp_path_.c_str(), final_path_.c_str())) != 0) {
    return std::unexpected(
        CommitError{CommitError::kRename, SystemError("rename to", final_path_, errno)});
  }
  temp_path_.clear();
  // The rename lives in the directory: until the directory is on the disk, a power cut may bring
  // back the previous file or the dot-file.
  if (auto synced = SyncDirectory(); !synced) {
    return std::unexpected(CommitError{CommitError::kRename, std::move(synced.error())});
  }
  return {};
}

Status SpoolFile::SyncDirectory() const {
  const int fd =
      ::open(directory_.empty() ? "." : directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("sync", directory_, errno));
  const int result = ops_.fsync ? ops_.fsync(fd) : ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // EINVAL: a file system that cannot sync a directory; there is nothing more to be done there.
  if (result != 0 && error != EINVAL) return Fail(SystemError("sync", directory_, error));
  return {};
}

std::vector<std::string> RemoveLeftovers(const std::string& directory,
                                         std::span<const std::string> names) {
  std::vector<std::string> removed;
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return removed;
  std::vector<std::string> dot_names;
  dot_names.reserve(names.size());
  for (const std::string& name : names) dot_names.push_back(DotName(name));
  std::string base = directory;
  if (!base.empty() && base.back() != '/') base += '/';
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (std::none_of(dot_names.begin(), dot_names.end(),
                     [&](const std::string& dot) { return IsDotFileOf(entry_name, dot); })) {
      continue;
    }
    std::string path = base;
    path += entry_name;
    // Only a regular file can be one of ours; a link of that name is someone else's business.
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) removed.push_back(std::move(path));
  }
  ::closedir(dir);
  return removed;
}

}  // namespace korvane::chainmonitoring::detail
