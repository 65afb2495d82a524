#pragma once

#include <span>

namespace korvane::dhs::fields_example {

void send(std::span<const std::uint8_t> bytes);

}  // namespace korvane::dhs::fields_example
