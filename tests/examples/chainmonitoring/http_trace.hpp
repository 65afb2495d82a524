/*
 * Declares a client response and a request path, so example code can use both without sending a
 * request.
 */
#pragma once

#include <string>

#include "http/client.hpp"
#include "logging/log.hpp"

namespace korvane::chainmonitoring::http_trace_example {

extern http::ClientResponse response;
extern std::string request_path;

}  // namespace korvane::chainmonitoring::http_trace_example
