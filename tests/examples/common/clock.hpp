/*
 * Keeps a monotonic deadline apart from a wall-clock time; the two types cannot be compared
 * directly.
 */
#pragma once

#include <chrono>

namespace korvane::clock_example {

extern std::chrono::steady_clock::time_point deadline;
extern std::chrono::system_clock::time_point fixed_time;

}  // namespace korvane::clock_example
