#pragma once

#include <cstdint>

namespace korvane::tools::v2_dhs_example {

extern std::uint32_t seed;

}  // namespace korvane::tools::v2_dhs_example
