/*
 * Checks the binary layout of the TRDP header, the FDU header and the two data blocks, in both
 * directions. The offset tests lay out bytes by hand with Put or a literal and look at the decoded
 * fields, so an encoder and decoder that were wrong in the same way would still be caught. The
 * round trip then covers random contents, which the hand-made patterns cannot. Fixed turns a
 * vector into the fixed-size span the decoders take. Two more tests cover reads that run out of
 * bytes and the printed form used in log lines.
 */
#include "dhs/v2/records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace korvane::dhs::v2 {
namespace {

// Writes `value` big-endian at `offset`: the layout as the DHS documents it, independent of the
// encoder under test.
void Put(std::vector<std::uint8_t>& b, std::size_t offset, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) {
    // The first byte gets the highest bits: for width 2 and value 0x0100 the shifts are 8 and 0,
    // which writes 0x01 and then 0x00. The call to at throws if an offset in a test is beyond the
    // record.
    b.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

template <std::size_t N>
std::span<const std::uint8_t, N> Fixed(const std::vector<std::uint8_t>& b) {
  // The size is not compared with N here, so the vector must hold at least N bytes and must
  // outlive the span.
  return std::span<const std::uint8_t, N>(b.data(), N);
}

TEST(Records, TRDPHeaderFieldsSitAtTheirOffsets) {
  std::vector<std::uint8_t> b(40);
  // No two fields share a value, so a field read from the wrong offset cannot pass by chance.
  Put(b, 0, 4, 0x01020304);
  Put(b, 4, 2, 0x0100);
  Put(b, 6, 2, 0x5064);
  Put(b, 8, 4, 0xA1A2A3A4);
  Put(b, 12, 4, 0xB1B2B3B4);
  Put(b, 16, 4, 0xC1C2C3C4);
  Put(b, 20, 4, 0xD1D2D3D4);
  Put(b, 24, 4, 0xE1E2E3E4);
  Put(b, 28, 4, 0xF1F2F3F4);
  Put(b, 32, 4, 0x0A0B0C0D);
  Put(b, 36, 4, 0xFFFFFFFE);
  const TRDPMessageHeader h = DecodeTRDPMessageHeader(Fixed<40>(b));
  EXPECT_EQ(h.sequence_counter, 0x01020304u);
  EXPECT_EQ(h.protocol_version, (std::array<std::uint8_t, 2>{0x01, 0x00}));
  EXPECT_EQ(h.msg_type, 0x5064);
  EXPECT_EQ(h.com_id, 0xA1A2A3A4u);
  EXPECT_EQ(h.etb_topo_cnt, 0xB1B2B3B4u);
  EXPECT_EQ(h.op_trn_topo_cnt, 0xC1C2C3C4u);
  EXPECT_EQ(h.dataset_length, 0xD1D2D3D4u);
  EXPECT_EQ(h.reserved, (std::array<std::uint8_t, 4>{0xE1, 0xE2, 0xE3, 0xE4}));
  EXPECT_EQ(h.reply_com_id, 0xF1F2F3F4u);
  EXPECT_EQ(h.reply_ip_address, 0x0A0B0C0Du);
  EXPECT_EQ(h.header_fcs, 0xFFFFFFFEu);
}

TEST(Records, FDUHeaderFieldsSitAtTheirOffsets) {
  // The last two bytes, 0x00 and 0x78, make the length 120; with the bytes swapped it would be
  // 30720.
  const std::vector<std::uint8_t> b{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00, 0x78};
  const FDUHeader h = DecodeFDUHeader(Fixed<8>(b));
  EXPECT_EQ(h, (FDUHeader{0x11, {0x22, 0x33}, 0x44, 0x55, 0x66, 120}));
}

TEST(Records, DiagnosticBlockFieldsSitAtTheirOffsets) {
  std::vector<std::uint8_t> b(120);
  // The values name their fields: 0x1000 in front marks a four-byte number, 0x20 a two-byte one,
  // and the low byte counts the fields through the block. A wrong width or a neighbour's value can
  // be recognised in the failure text. Byte arrays get rising or paired bytes instead, so that
  // their order is visible too.
  Put(b, 0, 4, 0x10000001);
  Put(b, 4, 4, 0x10000002);
  for (std::size_t i = 0; i < 16; ++i) b[8 + i] = static_cast<std::uint8_t>(0x30 + i);
  Put(b, 24, 2, 0x2003);
  Put(b, 26, 2, 0x2004);
  Put(b, 28, 4, 0x01020304);
  Put(b, 32, 4, 0x10000005);
  Put(b, 36, 4, 0x10000006);
  Put(b, 40, 4, 0x10000007);
  Put(b, 44, 4, 0x10000008);
  Put(b, 48, 4, 0x10000009);
  Put(b, 52, 4, 0x1000000A);
  Put(b, 56, 4, 0x1000000B);
  Put(b, 60, 2, 0x200C);
  Put(b, 62, 1, 0x0D);
  Put(b, 63, 1, 0x0E);
  Put(b, 64, 2, 0xA1A2);
  Put(b, 66, 2, 0xB1B2);
  Put(b, 68, 4, 0x1000000F);
  Put(b, 72, 4, 0x10000010);
  Put(b, 76, 2, 0x2011);
  Put(b, 78, 2, 0x2012);
  Put(b, 80, 2, 0x2013);
  Put(b, 82, 2, 0x2014);
  Put(b, 84, 1, 0x15);
  Put(b, 85, 1, 0x16);
  Put(b, 86, 1, 0x17);
  Put(b, 87, 1, 0x18);
  Put(b, 88, 4, 0x10000019);
  Put(b, 92, 4, 0x1000001A);
  // The 20 bytes run from 0x60 to 0x73 at offsets 96 to 115, right up to the next field at 116.
  for (std::size_t i = 0; i < 20; ++i) b[96 + i] = static_cast<std::uint8_t>(0x60 + i);
  Put(b, 116, 1, 0x1B);
  Put(b, 117, 1, 0x1C);
  Put(b, 118, 2, 0xC1C2);

  const DiagnosticBlock d = DecodeDiagnosticBlock(Fixed<120>(b));
  EXPECT_EQ(d.frame_number, 0x10000001u);
  EXPECT_EQ(d.timestamp, 0x10000002u);
  // Checking the first and last byte of the rising run fixes both where the array starts and how
  // long it is.
  EXPECT_EQ(d.dhsid[0], 0x30);
  EXPECT_EQ(d.dhsid[15], 0x3F);
  EXPECT_EQ(d.dhs_sw_major, 0x2003);
  EXPECT_EQ(d.dhs_sw_minor, 0x2004);
  EXPECT_EQ(d.dhs_status_word, (std::array<std::uint8_t, 4>{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(d.nrjid, 0x10000005u);
  EXPECT_EQ(d.voltage, 0x10000006u);
  EXPECT_EQ(d.current, 0x10000007u);
  EXPECT_EQ(d.em, 0x10000008u);
  EXPECT_EQ(d.emn, 0x10000009u);
  EXPECT_EQ(d.er, 0x1000000Au);
  EXPECT_EQ(d.ern, 0x1000000Bu);
  EXPECT_EQ(d.energy_quality_flag, 0x200C);
  EXPECT_EQ(d.tract, 0x0D);
  EXPECT_EQ(d.channel, 0x0E);
  EXPECT_EQ(d.channel_a_status, (std::array<std::uint8_t, 2>{0xA1, 0xA2}));
  EXPECT_EQ(d.channel_b_status, (std::array<std::uint8_t, 2>{0xB1, 0xB2}));
  EXPECT_EQ(d.cebdid, 0x1000000Fu);
  EXPECT_EQ(d.time, 0x10000010u);
  EXPECT_EQ(d.cebd_em, 0x2011);
  EXPECT_EQ(d.cebd_emn, 0x2012);
  EXPECT_EQ(d.cebd_er, 0x2013);
  EXPECT_EQ(d.cebd_ern, 0x2014);
  EXPECT_EQ(d.cebd_energy_quality_flag, 0x15);
  EXPECT_EQ(d.location_quality_flag, 0x16);
  EXPECT_EQ(d.time_quality_flag, 0x17);
  EXPECT_EQ(d.cebd_tract, 0x18);
  EXPECT_EQ(d.latitude, 0x10000019u);
  EXPECT_EQ(d.longitude, 0x1000001Au);
  EXPECT_EQ(d.cpid[0], 0x60);
  EXPECT_EQ(d.cpid[19], 0x73);
  EXPECT_EQ(d.st_dig, 0x1B);
  EXPECT_EQ(d.dig, 0x1C);
  EXPECT_EQ(d.crc, (std::array<std::uint8_t, 2>{0xC1, 0xC2}));
}

TEST(Records, GPSBlockFieldsSitAtTheirOffsets) {
  std::vector<std::uint8_t> b(36);
  Put(b, 0, 4, 0x10000001);
  Put(b, 4, 4, 0x10000002);
  Put(b, 8, 4, 0xA1A2A3A4);
  Put(b, 12, 4, 0xB1B2B3B4);
  Put(b, 16, 4, 0x10000003);
  Put(b, 20, 4, 0x10000004);
  Put(b, 24, 4, 0x10000005);
  Put(b, 28, 4, 0x10000006);
  Put(b, 32, 2, 0x2007);
  Put(b, 34, 2, 0x2008);
  const GPSBlock g = DecodeGPSBlock(Fixed<36>(b));
  // Comparing with a braced GPSBlock also ties down the order in which its members are declared.
  EXPECT_EQ(g, (GPSBlock{0x10000001,
                         0x10000002,
                         {0xA1, 0xA2, 0xA3, 0xA4},
                         {0xB1, 0xB2, 0xB3, 0xB4},
                         0x10000003,
                         0x10000004,
                         0x10000005,
                         0x10000006,
                         0x2007,
                         0x2008}));
}

// Decoding then encoding random bytes gives them back: every byte belongs to exactly one field.
template <typename R, typename Decode>
void ExpectRoundTrip(Decode decode) {
  // The fixed seed makes a failing run repeatable with the same standard library.
  std::mt19937 rng(7);
  // The distribution is not defined for byte-sized types, so it draws int and each value is
  // narrowed afterwards.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 200; ++i) {
    std::vector<std::uint8_t> b(R::kSize);
    for (auto& x : b) x = static_cast<std::uint8_t>(byte(rng));
    const auto back = Encode(decode(Fixed<R::kSize>(b)));
    // With both ends given, the comparison also fails if the encoded size differs from the record
    // size.
    ASSERT_TRUE(std::equal(back.begin(), back.end(), b.begin(), b.end()));
  }
}

TEST(Records, EncodeIsTheInverseOfDecode) {
  ExpectRoundTrip<TRDPMessageHeader>(DecodeTRDPMessageHeader);
  ExpectRoundTrip<FDUHeader>(DecodeFDUHeader);
  ExpectRoundTrip<DiagnosticBlock>(DecodeDiagnosticBlock);
  ExpectRoundTrip<GPSBlock>(DecodeGPSBlock);
}

TEST(Records, ShortReadsTellNothingLeftFromTooLittleLeft) {
  // Ten bytes hold one 8-byte header and 2 bytes more. The second read finds too little and must
  // leave those 2 in place, which the Read<2> further down takes to empty the reader. Just then
  // does the error change to the one for no data.
  const std::vector<std::uint8_t> b(10, 0xAB);
  ByteReader reader(b);
  EXPECT_TRUE(ReadFDUHeader(reader).has_value());
  ASSERT_EQ(reader.Remaining(), 2u);

  auto cut = ReadFDUHeader(reader);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Is(kErrUnexpectedEndOfData));
  EXPECT_EQ(cut.error().Text(), "unexpected end of data");
  EXPECT_EQ(reader.Remaining(), 2u);

  EXPECT_TRUE(reader.Read<2>().has_value());
  auto none = ReadFDUHeader(reader);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(kErrEndOfData));
  EXPECT_EQ(none.error().Text(), "end of data");
}

TEST(Records, PrintsEveryField) {
  const std::string fdu = fmt::format("{}", FDUHeader{1, {0x0a, 0xff}, 3, 4, 5, 120});
  // Byte arrays print as two hex digits a byte with leading zeros kept, so 0x0a and 0xff become
  // 0aff; plain numbers are decimal.
  EXPECT_EQ(fdu,
            "{FunctionID:1 FunctionSubIDAndChannelID:0aff InstanceInfo:3 ControlInfo:4 "
            "LifeSign:5 DataLength:120}");
  const std::string diag = fmt::format("{}", DiagnosticBlock{});
  // Samples from the start, middle and end of the text. The closing brace after CRC shows that
  // nothing is printed behind it.
  for (const char* field : {"FrameNumber:0 ", "DHSID:00000000000000000000000000000000 ",
                            "Channel:0 ", "CEBDTract:0 ", "CPID:", "CRC:0000}"}) {
    EXPECT_NE(diag.find(field), std::string::npos) << field;
  }
  EXPECT_NE(fmt::format("{}", GPSBlock{}).find("Power:0}"), std::string::npos);
  EXPECT_NE(fmt::format("{}", TRDPMessageHeader{}).find("HeaderFCS:0}"), std::string::npos);
}

}  // namespace
}  // namespace korvane::dhs::v2
