/*
 * Computes CRC-32 one byte at a time from a table built at compile time; the text overload only
 * reinterprets its characters as bytes.
 */
#include "common/crc32.hpp"

#include <array>

namespace korvane {
namespace {

constexpr std::array<std::uint32_t, 256> MakeCRCTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr auto kCRCTable = MakeCRCTable();

}  // namespace

std::uint32_t CRC32(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
  // The inversion undoes the one at the end of a previous call, so chained parts equal one run.
  crc = ~crc;
  for (const std::uint8_t byte : bytes) crc = kCRCTable[(crc ^ byte) & 0xFFU] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t CRC32(std::string_view bytes, std::uint32_t crc) noexcept {
  return CRC32({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, crc);
}

}  // namespace korvane
