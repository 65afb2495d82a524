/*
 * Declares an output by reference, so example code depends on the interface and not a concrete
 * type.
 */
#pragma once

#include <string>

#include "devicestatus/output.hpp"

namespace korvane::devicestatus::output_example {

extern DocumentOutput& output;
extern std::string doc;

}  // namespace korvane::devicestatus::output_example
