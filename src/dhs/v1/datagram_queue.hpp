#pragma once

// The capacity of the first generation's queue of outgoing requests (DatagramQueue), which the
// watchdog request sender fills and the UDP sender empties.
// Thread-safety: a constant.

#include <cstddef>

#include "common/datagram.hpp"

namespace korvane::dhs::v1 {

inline constexpr std::size_t kDatagramQueueCapacity = 10;

}  // namespace korvane::dhs::v1
