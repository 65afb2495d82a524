#include "dhs/shared/fields.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace korvane::dhs {
namespace {

// One field of each width the records use, packed; `signed_seconds` is two's complement.
struct Sample {
  static constexpr std::size_t kSize = 14;
  std::uint8_t id = 0;
  std::uint16_t length = 0;
  std::int32_t signed_seconds = 0;
  std::uint32_t counter = 0;
  std::array<std::uint8_t, 3> text{};

  friend bool operator==(const Sample&, const Sample&) = default;
};

template <typename V>
constexpr void Describe(V& v, RecordRef<Sample> auto& r) {
  v(At<0>{}, r.id);
  v(At<1>{}, r.length);
  v(At<3>{}, r.signed_seconds);
  v(At<7>{}, r.counter);
  v(At<11>{}, r.text);
}

// A layout that forgets one byte and one whose fields step on each other.
struct WithGap {
  static constexpr std::size_t kSize = 4;
  std::uint8_t a = 0;
  std::uint16_t b = 0;
};
template <typename V>
constexpr void Describe(V& v, RecordRef<WithGap> auto& r) {
  v(At<0>{}, r.a);
  v(At<2>{}, r.b);
}
struct Overlapping {
  static constexpr std::size_t kSize = 3;
  std::uint16_t a = 0;
  std::uint16_t b = 0;
};
template <typename V>
constexpr void Describe(V& v, RecordRef<Overlapping> auto& r) {
  v(At<0>{}, r.a);
  v(At<1>{}, r.b);
}

static_assert(IsPacked<Sample>());
static_assert(!IsPacked<WithGap>() && CheckLayout<WithGap>().in_order &&
              CheckLayout<WithGap>().covered == 3);
static_assert(!IsPacked<Overlapping>() && !CheckLayout<Overlapping>().in_order);

TEST(Fields, EncodeWritesEachFieldBigEndianAtItsOffsetAndDecodeReadsItBack) {
  const Sample sample{.id = 0x0C,
                      .length = 0x0102,
                      .signed_seconds = -2,
                      .counter = 0xA1B2C3D4,
                      .text = {'a', 'b', 0}};
  constexpr std::array<std::uint8_t, Sample::kSize> kWire{0x0C, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFE,
                                                          0xA1, 0xB2, 0xC3, 0xD4, 'a',  'b',  0};
  EXPECT_EQ(EncodeFields(sample), kWire);
  EXPECT_EQ(DecodeFields<Sample>(kWire), sample);
}

TEST(Fields, BytesNoFieldCoversAreWrittenAsZero) {
  EXPECT_EQ(EncodeFields(WithGap{.a = 0xFF, .b = 0xFFFF}),
            (std::array<std::uint8_t, 4>{0xFF, 0, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace korvane::dhs
