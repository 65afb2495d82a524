#include "app/signals.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "logging/log.hpp"

namespace korvane::app {

namespace {

// A daemon's habit is to reload on SIGHUP and to do something of its own on SIGUSR1 and SIGUSR2;
// left to their default action each would end the process with no orderly stop (and systemd
// counts the end by SIGHUP as a clean exit, so the unit would not be restarted).
const char* IgnoredName(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    default:
      return nullptr;
  }
}

}  // namespace

sigset_t ReceivedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, signal);
  return set;
}

SignalQueue::SignalQueue() : report_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SignalQueue::~SignalQueue() {
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (report_fd_ >= 0) ::close(report_fd_);
}

Status SignalQueue::Notify() {
  const sigset_t received = ReceivedSignals();
  // Already blocked since the process began; blocking again keeps a queue made elsewhere (a
  // test) from losing a signal to its default action.
  ::pthread_sigmask(SIG_BLOCK, &received, nullptr);
  signal_fd_ = ::signalfd(-1, &received, SFD_CLOEXEC | SFD_NONBLOCK);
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
        const int signal = static_cast<int>(info.ssi_signo);
        if (const char* name = IgnoredName(signal)) {
          LogIgnoredOnce(signal, name);
          continue;
        }
        return WakeUp{.signal = signal, .fatal = std::nullopt};
      }
    }
    // A report: the loop head returns it.
  }
}

void SignalQueue::LogIgnoredOnce(int signal, const char* name) {
  const auto bit = 1U << static_cast<unsigned>(signal);
  if ((ignored_logged_ & bit) != 0) return;
  ignored_logged_ |= bit;
  logging::Warning(
      "{} ignored: the configuration is read only at start; restart the service to apply changes",
      name);
}

}  // namespace korvane::app
