/*
 * Declares a fixed-size header view that converts implicitly to the dynamic-size span send
 * accepts.
 */
#pragma once

#include <cstdint>
#include <span>

#include "dhs/v2/records.hpp"

namespace korvane::dhs::fields_example {

using v2::FDUHeader;
void send(std::span<const std::uint8_t> bytes);
extern std::span<const std::uint8_t, FDUHeader::kSize> bytes;

}  // namespace korvane::dhs::fields_example
