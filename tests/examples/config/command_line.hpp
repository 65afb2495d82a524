/*
 * Declares the argument list as owned strings, so example code needs no argc or argv.
 */
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

namespace korvane::config::command_line_example {

extern std::vector<std::string> args;

}  // namespace korvane::config::command_line_example
