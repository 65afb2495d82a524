#pragma once

// The queues of raw datagrams between the first-generation worker loops: the listener hand-over
// (capacity 0), the MD0C and PD0C queues and the outgoing request queue (capacity 10 each).
// Thread-safety: see BoundedQueue.

#include <cstddef>

#include "common/datagram.hpp"

namespace korvane::dhs::v1 {

inline constexpr std::size_t kDatagramQueueCapacity = 10;

}  // namespace korvane::dhs::v1
