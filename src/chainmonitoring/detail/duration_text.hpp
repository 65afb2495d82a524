#pragma once

#include <chrono>
#include <string>

namespace korvane::chainmonitoring::detail {

// A duration the way configuration texts write it: "5s", "1m0s", "1h0m0s", "1.5s", "250ms", "0s".
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace korvane::chainmonitoring::detail
