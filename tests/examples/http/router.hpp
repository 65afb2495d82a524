/*
 * Declares router example values; Middleware, HandlerFunc and Request must be visible before this
 * header is included.
 */
#pragma once

#include <string>

namespace korvane::http::router_example {

extern std::string item;
extern Middleware auth;
extern HandlerFunc put_item;
extern Request req;

}  // namespace korvane::http::router_example
