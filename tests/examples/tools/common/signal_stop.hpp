#pragma once

#include <stop_token>

namespace korvane::tools::signal_stop_example {

void RunTool(std::stop_token stop);

}  // namespace korvane::tools::signal_stop_example
