#include "app/process.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "app/signals.hpp"

namespace korvane::app {
namespace {

Status OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, since the ones below it are open by now.
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) return Fail(Errorf("open /dev/null: {}", std::strerror(errno)));
    if (null_fd != fd) {
      const int moved = ::dup2(null_fd, fd);
      ::close(null_fd);
      if (moved < 0) return Fail(Errorf("dup2 /dev/null: {}", std::strerror(errno)));
    }
  }
  return {};
}

// glibc serves a block of this size or more from a mapping of its own and returns it when freed,
// unless, as by default, the first such block freed raises the threshold to its size, after
// which blocks that large come from a thread's heap and stay resident. The large blocks here are
// the flush's copy of a histogram's window (up to 800 KB when 10,000 documents a second fill
// it), once per flush; held by the flush thread's heap they kept 0.8 MiB for good.
constexpr int kOwnMappingFrom = 128 * 1024;

}  // namespace

rlimit RaiseDescriptorLimit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return limit;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit;
}

Status PrepareProcess() {
  if (auto opened = OpenStandardDescriptors(); !opened) return opened;
  std::signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  const sigset_t received = ReceivedSignals();
  if (const int err = ::pthread_sigmask(SIG_BLOCK, &received, nullptr); err != 0) {
    return Fail(
        Errorf("block SIGINT, SIGTERM, SIGHUP, SIGUSR1 and SIGUSR2: {}", std::strerror(err)));
  }
  return {};
}

}  // namespace korvane::app
