/*
 * Declares a mutable client request, so example code can attach to it without building one.
 */
#pragma once

#include "chainmonitoring/http_trace.hpp"
#include "http/client.hpp"

namespace korvane::devicestatus::client_trace_example {

extern http::ClientRequest request;

}  // namespace korvane::devicestatus::client_trace_example
