#include "common/crc32.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace korvane {
namespace {

// Check values of CRC-32/ISO-HDLC; a reflected table, a wrong initial value or a missing final
// XOR each change at least one of them.
TEST(CRC32, MatchesTheIEEECheckValues) {
  struct Case {
    std::string_view bytes;
    std::uint32_t crc;
  };
  constexpr std::array kCases{
      Case{"", 0x00000000U},
      Case{"a", 0xE8B7BE43U},
      Case{"123456789", 0xCBF43926U},
      Case{"The quick brown fox jumps over the lazy dog", 0x414FA339U},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(CRC32(c.bytes), c.crc) << '"' << c.bytes << '"';
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                              c.bytes.size());
    EXPECT_EQ(CRC32(bytes), c.crc) << '"' << c.bytes << "\" as bytes";
  }
}

TEST(CRC32, ContinuesFromAPreviousCRC) {
  EXPECT_EQ(CRC32("56789", CRC32("1234")), 0xCBF43926U);
  EXPECT_EQ(CRC32("123456789", CRC32("")), 0xCBF43926U);
}

}  // namespace
}  // namespace korvane
