#pragma once

// The conversions between Beast's messages and the server's plain Request and Response values,
// shared by the server and by the fuzz target that drives the router through Beast's parser.
// Thread-safety: stateless functions.

#include <string>

// Asio's scheduler trips GCC's null-dereference analysis once inlined; the warning is not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop

#include "http/message.hpp"

namespace korvane::http::detail {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;
using BeastResponse = boost::beast::http::response<boost::beast::http::string_body>;

// A request as handlers see it; the body is moved out of `msg`.
Request FromBeast(BeastRequest& msg, std::string remote_address);

// Fills `out` with `res` for a request of HTTP `version`: a status outside 100-999 becomes 500,
// no body for 1xx, 204 and 304, Content-Length (or chunking) set, "Connection: close" unless
// `keep_alive`, and for a HEAD request the length announced without the bytes. May throw
// std::bad_alloc or Beast's errors for fields it cannot hold.
void ToBeast(Response res, unsigned version, bool keep_alive, bool head, BeastResponse& out);

}  // namespace korvane::http::detail
