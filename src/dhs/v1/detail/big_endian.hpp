/*
 * Reads and writes integers at a byte offset, most significant byte first, by shifting single
 * bytes, so neither the host's byte order nor the alignment of the address matters.
 */
#pragma once

// Big-endian field access on datagram bytes; callers check the length first.
// Thread-safety: pure functions.

#include <cstddef>
#include <cstdint>

namespace korvane::dhs::v1::detail {

inline std::uint8_t ReadU8(const std::uint8_t* p, std::size_t at) noexcept { return p[at]; }

// Bytes 0x01 0x02 give 0x0102, which is 258.
inline std::uint16_t ReadU16(const std::uint8_t* p, std::size_t at) noexcept {
  return static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
}

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a first byte of 0x80
// or more would be shifted into the sign bit.
inline std::uint32_t ReadU32(const std::uint8_t* p, std::size_t at) noexcept {
  return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
         (std::uint32_t{p[at + 2]} << 8) | std::uint32_t{p[at + 3]};
}

// Two's complement, as the DHS writes its signed seconds.
inline std::int32_t ReadI32(const std::uint8_t* p, std::size_t at) noexcept {
  // FF FF FF FF reads as -1.
  return static_cast<std::int32_t>(ReadU32(p, at));
}

inline void WriteU8(std::uint8_t* p, std::size_t at, std::uint8_t v) noexcept { p[at] = v; }

inline void WriteU16(std::uint8_t* p, std::size_t at, std::uint16_t v) noexcept {
  p[at] = static_cast<std::uint8_t>(v >> 8);
  p[at + 1] = static_cast<std::uint8_t>(v);
}

inline void WriteU32(std::uint8_t* p, std::size_t at, std::uint32_t v) noexcept {
  p[at] = static_cast<std::uint8_t>(v >> 24);
  p[at + 1] = static_cast<std::uint8_t>(v >> 16);
  p[at + 2] = static_cast<std::uint8_t>(v >> 8);
  p[at + 3] = static_cast<std::uint8_t>(v);
}

// The conversion to unsigned keeps the bit pattern, so ReadI32 gets the same value back.
inline void WriteI32(std::uint8_t* p, std::size_t at, std::int32_t v) noexcept {
  WriteU32(p, at, static_cast<std::uint32_t>(v));
}

}  // namespace korvane::dhs::v1::detail
