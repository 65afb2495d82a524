#pragma once

// The names that the usage examples of most headers take for granted. Declared only: the examples
// are compiled, never linked or run.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "chainmonitoring/prefix.hpp"
#include "common/datagram.hpp"
#include "common/error.hpp"
#include "common/wait_group.hpp"

namespace korvane::examples {

using chainmonitoring::GetName;
using chainmonitoring::kPrefixFromRS;
using chainmonitoring::kPrefixToKavu;
using chainmonitoring::kPrefixToRS;

extern std::stop_token stop;
extern WaitGroup wg;
extern Bytes datagram;
extern std::chrono::system_clock::time_point now;
extern Error err;
extern Error inner;

}  // namespace korvane::examples
