/*
 * Declares a datagram and its queue, and defines kSize as a constant usable at compile time.
 */
#pragma once

#include <cstddef>

#include "common/datagram.hpp"

namespace korvane::logging::throttle_example {

inline constexpr std::size_t kSize = 69;
extern DatagramQueue queue;
extern Datagram datagram;

}  // namespace korvane::logging::throttle_example
