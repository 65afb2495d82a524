/*
 * Declares the router on which message examples register handlers that work with requests and
 * responses.
 */
#pragma once

#include "http/router.hpp"

namespace korvane::http::message_example {

extern Router router;

}  // namespace korvane::http::message_example
