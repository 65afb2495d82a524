#pragma once

// The keep-alive of systemd's watchdog (WatchdogSec= in the unit): "WATCHDOG=1" to the notify
// socket at half the period, sent only while every registered worker loop checks in (see
// common/liveness.hpp). A loop that has not checked in for a whole period withholds it, so that
// systemd ends and restarts a service that hangs instead of leaving it looking alive.
//
//   if (auto period = WatchdogPeriodFromEnvironment(); period && *period) {
//     thread.Start(stop, wg, [&](std::stop_token s) {
//       RunWatchdog(s, {.period = **period, .liveness = ProcessLiveness(),
//                       .ping = [] { return NotifyWatchdog(); }});
//     });
//   }
// Thread-safety: RunWatchdog runs on a thread of its own; the rest are plain functions.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include "common/error.hpp"
#include "common/liveness.hpp"

namespace korvane::app {

// The watchdog period systemd asks for: WATCHDOG_USEC (microseconds), when WATCHDOG_PID is
// unset or names `self`. Nothing when the variable is unset, empty or 0, or meant for another
// process; an error for a value that is not a count of microseconds.
Result<std::optional<std::chrono::microseconds>> WatchdogPeriod(const char* usec, const char* pid,
                                                                pid_t self);

// WatchdogPeriod of this process's environment.
Result<std::optional<std::chrono::microseconds>> WatchdogPeriodFromEnvironment();

struct WatchdogOptions {
  std::chrono::nanoseconds period;  // a loop silent for longer has stalled
  Liveness& liveness;
  std::function<Status()> ping;  // sends the keep-alive
};

// Until `stop`: at once, then every period / 2, sends the keep-alive when no loop has stalled.
// A stall is logged when it begins ("watchdog: LOOP has not checked in for N ms; the keep-alive
// is withheld"), and so is the return to health and the first failure of the ping after a
// success.
void RunWatchdog(const std::stop_token& stop, const WatchdogOptions& options);

}  // namespace korvane::app
