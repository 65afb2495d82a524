#include "app/signals.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace korvane::app {

SignalQueue::SignalQueue() : report_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SignalQueue::~SignalQueue() {
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (report_fd_ >= 0) ::close(report_fd_);
}

Status SignalQueue::Notify() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Already blocked since the process began; blocking again keeps a queue made elsewhere (a
  // test) from losing a signal to its default action.
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal_fd_ = ::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) return Fail(Errorf("signalfd: {}", std::strerror(errno)));
  if (report_fd_ < 0) return Fail(Error("eventfd: cannot create the fatal report channel"));
  return {};
}

void SignalQueue::Report(Fatal fatal) {
  {
    std::lock_guard lock(mu_);
    if (fatal_) return;
    fatal_ = std::move(fatal);
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(report_fd_, &one, sizeof one);
}

ReportFatal SignalQueue::Reporter() {
  return [this](Fatal fatal) { Report(std::move(fatal)); };
}

SignalQueue::WakeUp SignalQueue::Wait() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (fatal_) return WakeUp{.signal = 0, .fatal = fatal_};
    }
    pollfd fds[2] = {{.fd = report_fd_, .events = POLLIN, .revents = 0},
                     {.fd = signal_fd_, .events = POLLIN, .revents = 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WakeUp{.signal = SIGTERM, .fatal = std::nullopt};  // cannot wait: stop in order
    }
    if (((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL)) != 0) {
      return WakeUp{.signal = SIGTERM, .fatal = std::nullopt};  // a broken fd: stop in order
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        return WakeUp{.signal = static_cast<int>(info.ssi_signo), .fatal = std::nullopt};
      }
    }
    // A report: the loop head returns it.
  }
}

}  // namespace korvane::app
