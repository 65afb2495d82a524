#pragma once

// Range checks of configuration values, each failure naming the key:
//
//   if (auto s = config::PortInRange("service.port", cfg.service.port); !s) return s;
//   // "service.port must be between 1 and 65535, got 70000"
// Thread-safety: pure functions.

#include <cstdint>
#include <string_view>

#include "common/error.hpp"

namespace korvane::config {

// The longest period a timer of the service accepts: one day. A longer silence time-out or
// interval is no longer a watchdog, and the bound keeps every period far from the overflow of a
// nanosecond count.
inline constexpr std::int64_t kMaxPeriodSeconds = 24 * 60 * 60;

// A port that does not fit 16 bits would be cut to another one when the socket is bound.
Status PortInRange(std::string_view key, std::int64_t port);

// A period in 1..kMaxPeriodSeconds.
Status PeriodInRange(std::string_view key, std::int64_t seconds);

}  // namespace korvane::config
