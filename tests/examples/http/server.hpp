/*
 * Declares a 16-bit port and a router, the two inputs that server examples name.
 */
#pragma once

#include <cstdint>

#include "http/router.hpp"

namespace korvane::http::server_example {

extern std::uint16_t port;
extern Router router;

}  // namespace korvane::http::server_example
