#pragma once

#include <stop_token>

#include "http/server.hpp"

namespace korvane::tools::status_sink_example {

extern std::stop_source stop;

}  // namespace korvane::tools::status_sink_example
