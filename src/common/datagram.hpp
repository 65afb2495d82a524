#pragma once

// A datagram as it travels between worker loops: the bytes of one UDP datagram, owned by whoever
// holds it. Thread-safety: plain values; the queue is safe for concurrent producers and consumers.

#include <cstdint>
#include <span>
#include <vector>

#include "common/bounded_queue.hpp"

namespace korvane {

using Datagram = std::vector<std::uint8_t>;
using DatagramQueue = BoundedQueue<Datagram>;

// A view of datagram bytes, as handlers and decoders take them.
using Bytes = std::span<const std::uint8_t>;

}  // namespace korvane
