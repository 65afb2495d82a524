/*
 * Declares a backoff, an error code and a steady timer, the pieces an accept loop needs to wait
 * before retrying, unaffected by wall-clock changes.
 */
#pragma once

#include <boost/system/error_code.hpp>

#include "http/detail/accept_backoff.hpp"
#include "http/detail/asio.hpp"

namespace korvane::http::detail::accept_backoff_example {

extern AcceptBackoff backoff;
extern boost::system::error_code ec;
extern net::steady_timer retry;

}  // namespace korvane::http::detail::accept_backoff_example
