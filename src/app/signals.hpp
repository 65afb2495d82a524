#pragma once

// What ends the service's wait: SIGINT or SIGTERM, or a worker's fatal report.
//
//   SignalQueue signals;                   // workers may report from now on
//   signals.Notify();                      // SIGINT and SIGTERM are received from now on
//   auto pipeline = StartPipeline(version, config, {..., .report_fatal = signals.Reporter()});
//   const SignalQueue::WakeUp w = signals.Wait();
//
// The signals must be blocked in every thread (PrepareProcess does that before any thread
// starts); they are then read from a signalfd by the one thread that waits, so no signal handler
// runs anywhere, which also keeps ThreadSanitizer builds able to receive them. Only the first
// wake-up is acted on: later signals stay pending, blocked, until the process has exited.
// Thread-safety: Notify and Wait are called by the start-up thread; the reporter from any
// thread, also after Wait has returned, as long as the queue lives.

#include <memory>
#include <mutex>
#include <optional>

#include "common/error.hpp"
#include "common/fatal.hpp"

namespace korvane::app {

class SignalQueue {
 public:
  SignalQueue();
  ~SignalQueue();
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // From now on SIGINT and SIGTERM, also one already pending, end the wait.
  Status Notify();

  // Reports a worker's fatal condition; the first report wins, later ones are dropped.
  void Report(Fatal fatal);
  // A ReportFatal for workers; it refers to this queue.
  ReportFatal Reporter();

  struct WakeUp {
    int signal = 0;              // the signal received, 0 for a fatal report
    std::optional<Fatal> fatal;  // the first fatal report, if that ended the wait
  };
  // Waits for the first signal or fatal report.
  WakeUp Wait();

 private:
  int signal_fd_ = -1;
  int report_fd_ = -1;  // eventfd written once by the first report
  std::mutex mu_;
  std::optional<Fatal> fatal_;
};

}  // namespace korvane::app
