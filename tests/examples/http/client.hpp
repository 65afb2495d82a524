/*
 * Declares an endpoint, headers and a JSON body; Headers must be visible before this header is
 * included.
 */
#pragma once

#include <string>

namespace korvane::http::client_example {

extern std::string endpoint;
extern Headers headers;
extern std::string json;

}  // namespace korvane::http::client_example
