#pragma once

// What ends the service's wait: SIGINT or SIGTERM, or a worker's fatal report. SIGHUP, SIGUSR1
// and SIGUSR2 are received too, but only logged (a warning, the first time each arrives) and
// otherwise ignored: the service reads its configuration only at start and has nothing to reload.
//
//   SignalQueue signals;                   // workers may report from now on
//   if (auto s = signals.Notify(); !s) return s;  // SIGINT and SIGTERM are received from now on
//   auto pipeline = StartPipeline(version, config, {stop, wg, number, signals.Reporter()});
//   const SignalQueue::WakeUp w = signals.Wait();
//
// The signals must be blocked in every thread (PrepareProcess does that before any thread
// starts); they are then read from a signalfd by the one thread that waits, so no signal handler
// runs anywhere, which also keeps ThreadSanitizer builds able to receive them. Only the first
// wake-up is acted on: later signals stay pending, blocked, until the process has exited.
// Thread-safety: Notify and Wait are called by the start-up thread; the reporter from any
// thread, also after Wait has returned, as long as the queue lives.

#include <signal.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "common/error.hpp"
#include "common/fatal.hpp"

namespace korvane::app {

// The signals the service receives itself: SIGINT and SIGTERM (stop), SIGHUP, SIGUSR1 and
// SIGUSR2 (ignored). Every thread must have them blocked.
sigset_t ReceivedSignals();

class SignalQueue {
 public:
  SignalQueue();
  ~SignalQueue();
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // From now on SIGINT and SIGTERM, also one already pending, end the wait; SIGHUP, SIGUSR1 and
  // SIGUSR2 are taken and logged, the first of each kind, without ending it.
  Status Notify();

  // Reports a worker's fatal condition; the first report wins, later ones are dropped.
  void Report(Fatal fatal);
  // A ReportFatal for workers; it refers to this queue.
  ReportFatal Reporter();

  struct WakeUp {
    int signal = 0;              // the signal received, 0 for a fatal report
    std::optional<Fatal> fatal;  // the first fatal report, if that ended the wait
  };
  // Waits for the first stop signal or fatal report.
  WakeUp Wait();

 private:
  int signal_fd_ = -1;
  int report_fd_ = -1;  // eventfd written once by the first report
  std::mutex mu_;
  std::optional<Fatal> fatal_;
  std::uint64_t ignored_logged_ = 0;  // bit n: signal n was logged (touched by Wait alone)

  void LogIgnoredOnce(int signal, const char* name);
};

}  // namespace korvane::app
