#pragma once

#include <cstdint>
#include <span>

#include "tools/dhs_sim/datagram_sender.hpp"

namespace korvane::tools::pacer_example {

extern DatagramSender& sender;
std::span<const std::uint8_t> NextPD0C();
std::span<const std::uint8_t> NextMD0C();
extern std::uint64_t count;

}  // namespace korvane::tools::pacer_example
