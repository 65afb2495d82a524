/*
 * Declares the version, configuration and string that example code reads, leaving all three
 * undefined.
 */
#pragma once

#include <string>

#include "app/pipelines.hpp"

namespace korvane::app::signals_example {

extern DHSStatusVersion version;
extern Config config;
extern std::string number;

}  // namespace korvane::app::signals_example
