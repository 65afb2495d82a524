#pragma once

// Duration texts as the configuration file writes them: "30s", "1m30s", "1h2m3.5s", "250ms".
// Thread-safety: free functions without shared state.

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace korvane {

// Reads a signed sequence of decimal numbers, each with a unit: "h", "m", "s", "ms", "us" (or
// "µs", "μs") or "ns", as in "1h2m3.5s" or "-1.5h". A bare "0" is zero. Fails on anything else,
// including a missing unit, and on spans beyond the range of nanoseconds.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The shortest text that ParseDuration reads back as the same span: "0s", "10ns", "1.5µs",
// "250ms", "3.5s", "1m30s", "1h0m0s".
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace korvane
