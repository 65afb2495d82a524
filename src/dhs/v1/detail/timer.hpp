#pragma once

// Timed waits that end early on stop, and deadlines that cannot overflow.
// Thread-safety: pure functions; each call waits on its own state.

#include <chrono>
#include <stop_token>

namespace korvane::dhs::v1::detail {

// `now + period`, with the period capped at a century so a huge configured value cannot overflow.
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::steady_clock::time_point now,
                                                    std::chrono::steady_clock::duration period);

// Waits until `deadline`; false when stop was requested first.
bool WaitUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop);

}  // namespace korvane::dhs::v1::detail
