#pragma once

// Tells the service manager (systemd, Type=notify) how the service is doing, through the datagram
// socket named by NOTIFY_SOCKET. Without that variable nothing is sent and nothing fails, so the
// service runs the same from a shell, under a test or under another supervisor.
//
//   NotifyReady().IgnoreError();     // after the start line: systemctl start returns
//   NotifyStopping().IgnoreError();  // when the stop signal has arrived
//   NotifyWatchdog().IgnoreError();  // the watchdog's keep-alive (app/watchdog.hpp)
// A failed notice is returned, never thrown; the service goes on either way.
// Thread-safety: safe from any thread; each call opens and closes its own socket.

#include <string_view>

#include "common/error.hpp"

namespace korvane::app {

// Sends `state` (lines such as "READY=1" or "STATUS=...") to $NOTIFY_SOCKET. An unset or empty
// variable sends nothing and is no error. A name beginning with "@" is an abstract socket.
Status Notify(std::string_view state);

// Notify("READY=1").
Status NotifyReady();

// Notify("STOPPING=1").
Status NotifyStopping();

// Notify("WATCHDOG=1").
Status NotifyWatchdog();

}  // namespace korvane::app
