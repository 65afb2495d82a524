/*
 * Declares a health router with HTTP middleware and a handler, showing that routes reuse the HTTP
 * types.
 */
#pragma once

#include "health/router.hpp"
#include "http/router.hpp"

namespace korvane::health::route_group_example {

extern Router router;
extern http::Middleware auth;
extern http::HandlerFunc serve_status;

}  // namespace korvane::health::route_group_example
