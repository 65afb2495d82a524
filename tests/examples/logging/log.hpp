/*
 * Declares two strings that logging examples can use as the values in a message.
 */
#pragma once

#include <string>

namespace korvane::logging::log_example {

extern std::string addr;
extern std::string name;

}  // namespace korvane::logging::log_example
