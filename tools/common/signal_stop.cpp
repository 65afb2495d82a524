/*
 * Turns SIGINT or SIGTERM into a stop request, using a watcher that polls a signalfd and an
 * eventfd the destructor writes to. Threads inherit the blocked mask from their creator, so
 * construct this before starting others.
 */
#include "tools/common/signal_stop.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace korvane::tools {

SignalStop::SignalStop(std::stop_source source) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  watcher_.Start([this, source](std::stop_token) { Watch(source); });
}

SignalStop::~SignalStop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  watcher_.Stop();
  ::close(signal_fd_);
  ::close(wake_fd_);
}

void SignalStop::Watch(std::stop_source source) {
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked first, so destruction wins over a pending signal.
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      int expected = 0;
      // Keeps the first signal's number; later ones find it non-zero and change nothing.
      signal_.compare_exchange_strong(expected, static_cast<int>(info.ssi_signo));
      source.request_stop();
    }
  }
}

}  // namespace korvane::tools
