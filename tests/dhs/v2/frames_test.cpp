/*
 * Checks TRDPDatagramBuilder, which the other tests here rely on for their input. Built datagrams
 * are decoded again at fixed offsets: a 40-byte header, then frames of an 8-byte FDU header and a
 * block. The builder must also write wrong lengths on request, since the receiver's failure tests
 * depend on that.
 */
#include "dhs/v2/frames.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "common/crc32.hpp"

namespace korvane::dhs::v2 {
namespace {

// A view without a copy, so the text must outlive it; the literals used here do.
Bytes Text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(TRDPDatagramBuilder, WritesAPlausibleProcessDataHeader) {
  const Datagram d = TRDPDatagramBuilder(ProcessDataHeader(7))
                         .Diagnostic(SampleDiagnosticBlock())
                         .GPS(SampleGPSBlock())
                         .Build();
  ASSERT_EQ(d.size(), 40u + 8 + 120 + 8 + 36);
  const auto h = DecodeTRDPMessageHeader(std::span<const std::uint8_t, 40>(d.data(), 40));
  EXPECT_EQ(h.sequence_counter, 7u);
  EXPECT_EQ(h.msg_type, kProcessDataMsgType);
  EXPECT_EQ(h.protocol_version, (std::array<std::uint8_t, 2>{1, 0}));
  // The length covers the frames but not the 40-byte header: 172 of 212 bytes.
  EXPECT_EQ(h.dataset_length, 8u + 120 + 8 + 36);
  // The checksum is taken over the 36 bytes in front of it.
  EXPECT_EQ(h.header_fcs, CRC32(Bytes(d).first(36)));
}

TEST(TRDPDatagramBuilder, FramesCarryTheirBlocksAndAGrowingLifeSign) {
  const Datagram d =
      TRDPDatagramBuilder().GPS(SampleGPSBlock()).Diagnostic(SampleDiagnosticBlock()).Build();
  const auto gps = DecodeFDUHeader(std::span<const std::uint8_t, 8>(d.data() + 40, 8));
  EXPECT_EQ(gps.function_id, kGPSFunctionID);
  EXPECT_EQ(gps.data_length, 36);
  EXPECT_EQ(DecodeGPSBlock(std::span<const std::uint8_t, 36>(d.data() + 48, 36)), SampleGPSBlock());
  // The GPS block fills bytes 48 to 83, so the next frame header starts at 84 and its block at 92.
  const auto diag = DecodeFDUHeader(std::span<const std::uint8_t, 8>(d.data() + 84, 8));
  EXPECT_EQ(diag.function_id, kDiagnosticFunctionID);
  EXPECT_EQ(diag.data_length, 120);
  EXPECT_EQ(diag.life_sign, gps.life_sign + 1);
  EXPECT_EQ(DecodeDiagnosticBlock(std::span<const std::uint8_t, 120>(d.data() + 92, 120)),
            SampleDiagnosticBlock());
}

TEST(TRDPDatagramBuilder, CanLieAboutLengths) {
  // The frame claims 64 bytes but carries 3, and the raw bytes follow without a header of their
  // own.
  const Datagram d =
      TRDPDatagramBuilder().Frame(64, Text("abc")).Raw(Text("xy")).DatasetLength(9999).Build();
  ASSERT_EQ(d.size(), 40u + 8 + 3 + 2);
  const auto h = DecodeTRDPMessageHeader(std::span<const std::uint8_t, 40>(d.data(), 40));
  EXPECT_EQ(h.dataset_length, 9999u);
  EXPECT_EQ(DecodeFDUHeader(std::span<const std::uint8_t, 8>(d.data() + 40, 8)).data_length, 64);
  EXPECT_EQ(d.back(), 'y');
}

TEST(TRDPDatagramBuilder, IdentifierIsPaddedOrCut) {
  // Eight characters fill bytes 0 to 7 and zeros follow; a longer text is cut after 16.
  const auto id = DHSIdentifier("DHS00042");
  EXPECT_EQ(id[7], '2');
  EXPECT_EQ(id[8], 0);
  EXPECT_EQ(DHSIdentifier("0123456789abcdefXYZ")[15], 'f');
}

}  // namespace
}  // namespace korvane::dhs::v2
