/*
 * Declares an HTTP handler, so logging tests can exercise log output from request handling.
 */
#pragma once

#include <gtest/gtest.h>

#include "http/server.hpp"

namespace korvane::logging::testing_example {

extern http::HandlerFunc handler;

}  // namespace korvane::logging::testing_example
