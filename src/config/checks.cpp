/*
 * Rejects ports and periods outside their bounds with an error that names the key, the bound and
 * the value.
 */
#include "config/checks.hpp"

namespace korvane::config {

namespace {
constexpr std::int64_t kMaxPort = 65535;
}  // namespace

Status PortInRange(std::string_view key, std::int64_t port) {
  // Port 0 is refused too: binding to it lets the system pick a port.
  if (port < 1 || port > kMaxPort) {
    return Fail(Errorf("{} must be between 1 and {}, got {}", key, kMaxPort, port));
  }
  return {};
}

Status PeriodInRange(std::string_view key, std::int64_t seconds) {
  if (seconds <= 0) return Fail(Errorf("{} must be greater than zero, got {}", key, seconds));
  if (seconds > kMaxPeriodSeconds) {
    return Fail(Errorf("{} must be at most {}, got {}", key, kMaxPeriodSeconds, seconds));
  }
  return {};
}

}  // namespace korvane::config
