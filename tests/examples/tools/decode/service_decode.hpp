#pragma once

#include <fmt/format.h>

#include <chrono>

namespace korvane::tools::decode::service_decode_example {

extern Bytes bytes;
extern std::chrono::system_clock::time_point captured_at;

}  // namespace korvane::tools::decode::service_decode_example
