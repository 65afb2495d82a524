/*
 * Declares a port, a document output and a string, so link examples need no real endpoint.
 */
#pragma once

#include <cstdint>
#include <string>

#include "devicestatus/output.hpp"
#include "dhs/v2/dhs_v2.hpp"

namespace korvane::dhs::link_example {

extern std::int64_t port;
extern devicestatus::DocumentOutput& output;
extern std::string rsu;

}  // namespace korvane::dhs::link_example
