#include "app/signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace korvane::app {
namespace {

// The handler may run on any thread; it only writes to the pipe (async-signal-safe).
std::atomic<int> g_write_fd{-1};

extern "C" void OnSignal(int sig) {
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);  // a full pipe drops the signal
  }
  errno = saved;
}

}  // namespace

SignalQueue::SignalQueue() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    // Non-blocking writes: a signal that finds the queue full is dropped, never blocks.
    ::fcntl(write_fd_, F_SETFL, O_NONBLOCK);
    ::fcntl(write_fd_, F_SETPIPE_SZ, 4096);
  }
}

SignalQueue::~SignalQueue() {
  if (g_write_fd.load() == write_fd_) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &dfl, nullptr);
    ::sigaction(SIGTERM, &dfl, nullptr);
    g_write_fd.store(-1);
  }
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

void SignalQueue::Notify() {
  g_write_fd.store(write_fd_);
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

void SignalQueue::Put(int sig) {
  const char byte = static_cast<char>(sig);
  [[maybe_unused]] auto n = ::write(write_fd_, &byte, 1);
}

int SignalQueue::Wait() {
  char byte = 0;
  for (;;) {
    const auto n = ::read(read_fd_, &byte, 1);
    if (n == 1) return static_cast<unsigned char>(byte);
    if (n < 0 && errno == EINTR) continue;
    return SIGTERM;  // the pipe is gone: treat as a stop request
  }
}

}  // namespace korvane::app
