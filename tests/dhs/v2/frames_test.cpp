#include "dhs/v2/frames.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace korvane::dhs::v2 {
namespace {

Bytes text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(TRDPDatagramBuilder, WritesAPlausibleProcessDataHeader) {
  const Datagram d = TRDPDatagramBuilder(processDataHeader(7))
                         .diagnostic(sampleDiagnosticBlock())
                         .gps(sampleGPSBlock())
                         .build();
  ASSERT_EQ(d.size(), 40u + 8 + 120 + 8 + 36);
  const auto h = decodeTRDPMessageHeader(std::span<const std::uint8_t, 40>(d.data(), 40));
  EXPECT_EQ(h.SequenceCounter, 7u);
  EXPECT_EQ(h.MsgType, kProcessDataMsgType);
  EXPECT_EQ(h.ProtocolVersion, (std::array<std::uint8_t, 2>{1, 0}));
  EXPECT_EQ(h.DatasetLength, 8u + 120 + 8 + 36);
  EXPECT_EQ(h.HeaderFCS, crc32(Bytes(d).first(36)));
}

TEST(TRDPDatagramBuilder, FramesCarryTheirBlocksAndAGrowingLifeSign) {
  const Datagram d =
      TRDPDatagramBuilder().gps(sampleGPSBlock()).diagnostic(sampleDiagnosticBlock()).build();
  const auto gps = decodeFDUHeader(std::span<const std::uint8_t, 8>(d.data() + 40, 8));
  EXPECT_EQ(gps.FunctionID, kGPSFunctionID);
  EXPECT_EQ(gps.DataLength, 36);
  EXPECT_EQ(decodeGPSBlock(std::span<const std::uint8_t, 36>(d.data() + 48, 36)), sampleGPSBlock());
  const auto diag = decodeFDUHeader(std::span<const std::uint8_t, 8>(d.data() + 84, 8));
  EXPECT_EQ(diag.FunctionID, kDiagnosticFunctionID);
  EXPECT_EQ(diag.DataLength, 120);
  EXPECT_EQ(diag.LifeSign, gps.LifeSign + 1);
  EXPECT_EQ(decodeDiagnosticBlock(std::span<const std::uint8_t, 120>(d.data() + 92, 120)),
            sampleDiagnosticBlock());
}

TEST(TRDPDatagramBuilder, CanLieAboutLengths) {
  const Datagram d =
      TRDPDatagramBuilder().frame(64, text("abc")).raw(text("xy")).datasetLength(9999).build();
  ASSERT_EQ(d.size(), 40u + 8 + 3 + 2);
  const auto h = decodeTRDPMessageHeader(std::span<const std::uint8_t, 40>(d.data(), 40));
  EXPECT_EQ(h.DatasetLength, 9999u);
  EXPECT_EQ(decodeFDUHeader(std::span<const std::uint8_t, 8>(d.data() + 40, 8)).DataLength, 64);
  EXPECT_EQ(d.back(), 'y');
}

TEST(TRDPDatagramBuilder, IdentifierIsPaddedOrCut) {
  const auto id = dhsIdentifier("DHS00042");
  EXPECT_EQ(id[7], '2');
  EXPECT_EQ(id[8], 0);
  EXPECT_EQ(dhsIdentifier("0123456789abcdefXYZ")[15], 'f');
}

TEST(Crc32, MatchesTheCheckValue) { EXPECT_EQ(crc32(text("123456789")), 0xCBF43926u); }

}  // namespace
}  // namespace korvane::dhs::v2
