/*
 * Declares the request, its endpoint, headers and body, and separate trace hooks, so client
 * examples can combine them.
 */
#pragma once

#include <string>

#include "http/client.hpp"

namespace korvane::metrics::client_example {

extern std::string endpoint;
extern http::Headers headers;
extern std::string json;
extern http::ClientTrace trace_hooks;
extern http::ClientRequest request;

}  // namespace korvane::metrics::client_example
