#pragma once

#include <string>

#include "common/fatal.hpp"

namespace korvane::app::startup_example {

extern std::string config_path;
// Logs the fatal line; the exit status that follows it.
int Exit(const Fatal& fatal);

}  // namespace korvane::app::startup_example
