/*
 * Declares a handler and server options as separate inputs, so examples can vary either one alone.
 */
#pragma once

#include "http/router.hpp"
#include "http/server.hpp"

namespace korvane::http::detail::server_core_example {

extern HandlerFunc handler;
extern ServerOptions options;

}  // namespace korvane::http::detail::server_core_example
