/*
 * Declares three read-only byte views; a span owns nothing, so the bytes must outlive it.
 */
#pragma once

#include <cstdint>
#include <span>

namespace korvane::crc32_example {

extern std::span<const std::uint8_t> header;
extern std::span<const std::uint8_t> head;
extern std::span<const std::uint8_t> payload;

}  // namespace korvane::crc32_example
