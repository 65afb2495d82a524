#pragma once

// Turns SIGINT and SIGTERM into a stop request, so a tool ends through the same stop token its
// loops already wait on.
//
//   std::stop_source stop;
//   SignalStop signals(stop);   // first thing in main(), before any other thread starts
//   RunTool(stop.get_token());  // the tool's work: returns once stop is requested
// The signals are blocked in the constructing thread (and so in every thread started after it)
// and read by one watcher thread, which requests stop on the first of them.
// Thread-safety: construct and destroy on the main thread; signal() may be read from any thread.

#include <atomic>
#include <stop_token>

#include "common/error.hpp"
#include "common/worker_thread.hpp"

namespace korvane::tools {

class SignalStop {
 public:
  explicit SignalStop(std::stop_source source);
  ~SignalStop();  // ends the watcher, whether a signal came or not
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

  // The signal that requested stop, 0 while none has.
  int Signal() const noexcept { return signal_.load(); }

 private:
  void Watch(std::stop_source source);

  int signal_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<int> signal_{0};
  WorkerThread watcher_;  // woken through wake_fd_, not its token: it waits in poll()
};

}  // namespace korvane::tools
