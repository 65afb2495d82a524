/*
 * Declares the build date as ordinary text; despite its constant-style name, the string is
 * mutable.
 */
#pragma once

#include <string>

namespace korvane::metrics::config_example {

extern std::string kBuildDate;

}  // namespace korvane::metrics::config_example
