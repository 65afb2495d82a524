/*
 * Works out the keep-alive period from the environment and runs the loop that sends the
 * keep-alive. WatchdogPeriod decides between a period, nothing and an error; RunWatchdog then
 * alternates a liveness check with a wait until stop is requested. Its two flags live in the loop
 * and serve only to log changes of state instead of every pass.
 */
#include "app/watchdog.hpp"

#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "logging/log.hpp"

namespace korvane::app {

namespace {

Result<std::uint64_t> ParseCount(std::string_view name, std::string_view text) {
  std::uint64_t value = 0;
  // from_chars skips no blanks and takes no sign for an unsigned type. "12x" parses as 12 but
  // leaves end at the x, so the second test refuses it; an empty text fails through ec.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Fail(Errorf("{}=\"{}\" is not a number", name, text));
  }
  return value;
}

}  // namespace

Result<std::optional<std::chrono::microseconds>> WatchdogPeriod(const char* usec, const char* pid,
                                                                pid_t self) {
  if (usec == nullptr || *usec == '\0') return std::nullopt;
  // The owner is settled before the period is parsed, so a malformed period meant for another
  // process yields nothing instead of an error.
  if (pid != nullptr && *pid != '\0') {
    auto owner = ParseCount("WATCHDOG_PID", pid);
    if (!owner) return Fail(owner.error());
    if (*owner != static_cast<std::uint64_t>(self)) return std::nullopt;  // a parent's
  }
  auto count = ParseCount("WATCHDOG_USEC", usec);
  if (!count) return Fail(count.error());
  // Past this a period is meaningless and its count of nanoseconds would overflow.
  constexpr std::uint64_t kMaxMicroseconds = 24ULL * 60 * 60 * 1000 * 1000;
  // Exactly one day, 86400000000, still passes; the bound also keeps the signed cast below
  // lossless.
  if (*count > kMaxMicroseconds) {
    return Fail(Errorf("WATCHDOG_USEC={} is longer than a day", *count));
  }
  if (*count == 0) return std::nullopt;
  return std::chrono::microseconds(static_cast<std::int64_t>(*count));
}

Result<std::optional<std::chrono::microseconds>> WatchdogPeriodFromEnvironment() {
  return WatchdogPeriod(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), ::getpid());
}

void RunWatchdog(const std::stop_token& stop, const WatchdogOptions& options) {
  // A period of 30 s gives a check every 15 s, which leaves room for a late wake-up before the
  // period runs out.
  const auto interval = options.period / 2;
  std::mutex mu;
  std::condition_variable_any wake;
  bool stalled = false;
  bool ping_failed = false;
  // The mutex guards no shared data; the condition variable's wait requires a held lock.
  std::unique_lock lock(mu);
  while (!stop.stop_requested()) {
    const auto stall = options.liveness.Stalled(Heartbeat::Clock::now(), options.period);
    if (stall) {
      // exchange returns the old flag while setting it, so only the first pass of a stall logs.
      if (!std::exchange(stalled, true)) {
        logging::Warning("watchdog: {} has not checked in for {} ms; the keep-alive is withheld",
                         stall->name,
                         std::chrono::duration_cast<std::chrono::milliseconds>(stall->age).count());
      }
    } else {
      if (std::exchange(stalled, false)) {
        logging::Info("watchdog: every loop checks in again; the keep-alive is sent");
      }
      if (auto sent = options.ping(); !sent) {
        if (!std::exchange(ping_failed, true)) {
          logging::WithError(sent.error()).Warning("watchdog: cannot send the keep-alive");
        }
      } else {
        // Rearms the warning: the next failure after a success is logged again.
        ping_failed = false;
      }
    }
    // Only stop ends this wait early.
    wake.wait_for(lock, stop, interval, [] { return false; });
  }
}

}  // namespace korvane::app
