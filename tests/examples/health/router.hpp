/*
 * Declares the port as an unsigned 16-bit value, which covers the full TCP port range.
 */
#pragma once

#include <cstdint>

#include "http/server.hpp"

namespace korvane::health::router_example {

extern std::uint16_t port;

}  // namespace korvane::health::router_example
