#pragma once

// CRC-32 as IEEE 802.3, zlib and TRDP compute it (CRC-32/ISO-HDLC: polynomial 0x04C11DB7,
// reflected, initial value and final XOR 0xFFFFFFFF; "123456789" gives 0xCBF43926). The outbox
// seals its records with it and a TRDP header carries it as its check sequence.
//
//   std::uint32_t fcs = CRC32(header.first(36));
//   std::uint32_t crc = CRC32(payload, CRC32(head));   // continued: the CRC of head + payload
// Thread-safety: pure functions.

#include <cstdint>
#include <span>
#include <string_view>

namespace korvane {

// The CRC of `bytes`, continued from `crc`, the CRC of the bytes before them (0 for none).
std::uint32_t CRC32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;
std::uint32_t CRC32(std::string_view bytes, std::uint32_t crc = 0) noexcept;

}  // namespace korvane
