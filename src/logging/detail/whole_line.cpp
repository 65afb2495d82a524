#include "logging/detail/whole_line.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::logging::detail {

Status WholeLineWriter::Write(int fd, std::string_view line) {
  char newline = '\n';
  iovec parts[2] = {{.iov_base = &newline, .iov_len = fragment_ ? 1u : 0u},
                    {.iov_base = const_cast<char*>(line.data()), .iov_len = line.size()}};
  const std::size_t parts_newline = parts[0].iov_len;
  const std::size_t total = parts_newline + parts[1].iov_len;
  std::size_t written = 0;
  int error = 0;  // of the write that stopped short
  int first = parts_newline == 0 ? 1 : 0;
  while (written < total) {
    const ssize_t n = ::writev(fd, parts + first, 2 - first);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    written += static_cast<std::size_t>(n);
    // Advance over what was written.
    auto left = static_cast<std::size_t>(n);
    while (first < 2 && left >= parts[first].iov_len) {
      left -= parts[first].iov_len;
      ++first;
    }
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  if (written == total) {
    fragment_ = false;
    return {};
  }
  const korvane::Error failed =
      error != 0 ? Errorf("write log line: {}", std::strerror(error))
                 : Errorf("write log line: {} of {} bytes written", written, total);
  if (written == 0) return Fail(failed);

  // Cut back what this call wrote. The offset is where the last write ended, also on a file
  // opened for appending.
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  const auto cut = static_cast<off_t>(written);
  if (end >= cut && ::ftruncate(fd, end - cut) == 0) {
    ::lseek(fd, end - cut, SEEK_SET);
    return Fail(failed);  // the descriptor is as it was: a fragment from before is still there
  }
  // Unless the newline that ended the old fragment was all that got out, a new fragment stays.
  fragment_ = written > parts_newline;
  return Fail(failed);
}

}  // namespace korvane::logging::detail
