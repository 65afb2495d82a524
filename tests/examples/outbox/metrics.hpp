/*
 * Declares a relay and an unsigned 64-bit byte limit for outbox metric examples.
 */
#pragma once

#include <cstdint>

#include "outbox/relay.hpp"

namespace korvane::outbox::metrics_example {

extern Relay relay;
extern std::uint64_t max_bytes;

}  // namespace korvane::outbox::metrics_example
