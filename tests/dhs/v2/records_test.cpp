#include "dhs/v2/records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace korvane::dhs::v2 {
namespace {

// Writes `value` big-endian at `offset`: the layout as the DHS documents it, independent of the
// encoder under test.
void put(std::vector<std::uint8_t>& b, std::size_t offset, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) {
    b.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const std::vector<std::uint8_t>& b) {
  return std::span<const std::uint8_t, N>(b.data(), N);
}

TEST(Records, TRDPHeaderFieldsSitAtTheirOffsets) {
  std::vector<std::uint8_t> b(40);
  put(b, 0, 4, 0x01020304);
  put(b, 4, 2, 0x0100);
  put(b, 6, 2, 0x5064);
  put(b, 8, 4, 0xA1A2A3A4);
  put(b, 12, 4, 0xB1B2B3B4);
  put(b, 16, 4, 0xC1C2C3C4);
  put(b, 20, 4, 0xD1D2D3D4);
  put(b, 24, 4, 0xE1E2E3E4);
  put(b, 28, 4, 0xF1F2F3F4);
  put(b, 32, 4, 0x0A0B0C0D);
  put(b, 36, 4, 0xFFFFFFFE);
  const TRDPMessageHeader h = decodeTRDPMessageHeader(fixed<40>(b));
  EXPECT_EQ(h.SequenceCounter, 0x01020304u);
  EXPECT_EQ(h.ProtocolVersion, (std::array<std::uint8_t, 2>{0x01, 0x00}));
  EXPECT_EQ(h.MsgType, 0x5064);
  EXPECT_EQ(h.ComID, 0xA1A2A3A4u);
  EXPECT_EQ(h.EtbTopoCnt, 0xB1B2B3B4u);
  EXPECT_EQ(h.OpTrnTopoCnt, 0xC1C2C3C4u);
  EXPECT_EQ(h.DatasetLength, 0xD1D2D3D4u);
  EXPECT_EQ(h.Reserved, (std::array<std::uint8_t, 4>{0xE1, 0xE2, 0xE3, 0xE4}));
  EXPECT_EQ(h.ReplyComID, 0xF1F2F3F4u);
  EXPECT_EQ(h.ReplyIPAddress, 0x0A0B0C0Du);
  EXPECT_EQ(h.HeaderFCS, 0xFFFFFFFEu);
}

TEST(Records, FDUHeaderFieldsSitAtTheirOffsets) {
  const std::vector<std::uint8_t> b{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00, 0x78};
  const FDUHeader h = decodeFDUHeader(fixed<8>(b));
  EXPECT_EQ(h, (FDUHeader{0x11, {0x22, 0x33}, 0x44, 0x55, 0x66, 120}));
}

TEST(Records, DiagnosticBlockFieldsSitAtTheirOffsets) {
  std::vector<std::uint8_t> b(120);
  put(b, 0, 4, 0x10000001);
  put(b, 4, 4, 0x10000002);
  for (std::size_t i = 0; i < 16; ++i) b[8 + i] = static_cast<std::uint8_t>(0x30 + i);
  put(b, 24, 2, 0x2003);
  put(b, 26, 2, 0x2004);
  put(b, 28, 4, 0x01020304);
  put(b, 32, 4, 0x10000005);
  put(b, 36, 4, 0x10000006);
  put(b, 40, 4, 0x10000007);
  put(b, 44, 4, 0x10000008);
  put(b, 48, 4, 0x10000009);
  put(b, 52, 4, 0x1000000A);
  put(b, 56, 4, 0x1000000B);
  put(b, 60, 2, 0x200C);
  put(b, 62, 1, 0x0D);
  put(b, 63, 1, 0x0E);
  put(b, 64, 2, 0xA1A2);
  put(b, 66, 2, 0xB1B2);
  put(b, 68, 4, 0x1000000F);
  put(b, 72, 4, 0x10000010);
  put(b, 76, 2, 0x2011);
  put(b, 78, 2, 0x2012);
  put(b, 80, 2, 0x2013);
  put(b, 82, 2, 0x2014);
  put(b, 84, 1, 0x15);
  put(b, 85, 1, 0x16);
  put(b, 86, 1, 0x17);
  put(b, 87, 1, 0x18);
  put(b, 88, 4, 0x10000019);
  put(b, 92, 4, 0x1000001A);
  for (std::size_t i = 0; i < 20; ++i) b[96 + i] = static_cast<std::uint8_t>(0x60 + i);
  put(b, 116, 1, 0x1B);
  put(b, 117, 1, 0x1C);
  put(b, 118, 2, 0xC1C2);

  const DiagnosticBlock d = decodeDiagnosticBlock(fixed<120>(b));
  EXPECT_EQ(d.FrameNumber, 0x10000001u);
  EXPECT_EQ(d.Timestamp, 0x10000002u);
  EXPECT_EQ(d.DHSID[0], 0x30);
  EXPECT_EQ(d.DHSID[15], 0x3F);
  EXPECT_EQ(d.DHSSwMajor, 0x2003);
  EXPECT_EQ(d.DHSSwMinor, 0x2004);
  EXPECT_EQ(d.DHSStatusWord, (std::array<std::uint8_t, 4>{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(d.NRJID, 0x10000005u);
  EXPECT_EQ(d.Voltage, 0x10000006u);
  EXPECT_EQ(d.Current, 0x10000007u);
  EXPECT_EQ(d.Em, 0x10000008u);
  EXPECT_EQ(d.Emn, 0x10000009u);
  EXPECT_EQ(d.Er, 0x1000000Au);
  EXPECT_EQ(d.Ern, 0x1000000Bu);
  EXPECT_EQ(d.EnergyQualityFlag, 0x200C);
  EXPECT_EQ(d.Tract, 0x0D);
  EXPECT_EQ(d.Channel, 0x0E);
  EXPECT_EQ(d.ChannelAStatus, (std::array<std::uint8_t, 2>{0xA1, 0xA2}));
  EXPECT_EQ(d.ChannelBStatus, (std::array<std::uint8_t, 2>{0xB1, 0xB2}));
  EXPECT_EQ(d.CEBDID, 0x1000000Fu);
  EXPECT_EQ(d.Time, 0x10000010u);
  EXPECT_EQ(d.CEBDEm, 0x2011);
  EXPECT_EQ(d.CEBDEmn, 0x2012);
  EXPECT_EQ(d.CEBDEr, 0x2013);
  EXPECT_EQ(d.CEBDErn, 0x2014);
  EXPECT_EQ(d.CEBDEnergyQualityFlag, 0x15);
  EXPECT_EQ(d.LocationQualityFlag, 0x16);
  EXPECT_EQ(d.TimeQualityFlag, 0x17);
  EXPECT_EQ(d.CEBDTract, 0x18);
  EXPECT_EQ(d.Latitude, 0x10000019u);
  EXPECT_EQ(d.Longitude, 0x1000001Au);
  EXPECT_EQ(d.CPID[0], 0x60);
  EXPECT_EQ(d.CPID[19], 0x73);
  EXPECT_EQ(d.StDIG, 0x1B);
  EXPECT_EQ(d.DIG, 0x1C);
  EXPECT_EQ(d.CRC, (std::array<std::uint8_t, 2>{0xC1, 0xC2}));
}

TEST(Records, GPSBlockFieldsSitAtTheirOffsets) {
  std::vector<std::uint8_t> b(36);
  put(b, 0, 4, 0x10000001);
  put(b, 4, 4, 0x10000002);
  put(b, 8, 4, 0xA1A2A3A4);
  put(b, 12, 4, 0xB1B2B3B4);
  put(b, 16, 4, 0x10000003);
  put(b, 20, 4, 0x10000004);
  put(b, 24, 4, 0x10000005);
  put(b, 28, 4, 0x10000006);
  put(b, 32, 2, 0x2007);
  put(b, 34, 2, 0x2008);
  const GPSBlock g = decodeGPSBlock(fixed<36>(b));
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
void expectRoundTrip(Decode decode) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 200; ++i) {
    std::vector<std::uint8_t> b(R::kSize);
    for (auto& x : b) x = static_cast<std::uint8_t>(byte(rng));
    const auto back = encode(decode(fixed<R::kSize>(b)));
    ASSERT_TRUE(std::equal(back.begin(), back.end(), b.begin(), b.end()));
  }
}

TEST(Records, EncodeIsTheInverseOfDecode) {
  expectRoundTrip<TRDPMessageHeader>(decodeTRDPMessageHeader);
  expectRoundTrip<FDUHeader>(decodeFDUHeader);
  expectRoundTrip<DiagnosticBlock>(decodeDiagnosticBlock);
  expectRoundTrip<GPSBlock>(decodeGPSBlock);
}

TEST(Records, ShortReadsTellNothingLeftFromTooLittleLeft) {
  const std::vector<std::uint8_t> b(10, 0xAB);
  ByteReader reader(b);
  EXPECT_TRUE(readFDUHeader(reader).has_value());
  ASSERT_EQ(reader.remaining(), 2u);

  auto cut = readFDUHeader(reader);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is(ErrUnexpectedEndOfData));
  EXPECT_EQ(cut.error().text(), "unexpected end of data");
  EXPECT_EQ(reader.remaining(), 2u);

  EXPECT_TRUE(reader.read<2>().has_value());
  auto none = readFDUHeader(reader);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(ErrEndOfData));
  EXPECT_EQ(none.error().text(), "end of data");
}

TEST(Records, PrintsEveryField) {
  const std::string fdu = fmt::format("{}", FDUHeader{1, {0x0a, 0xff}, 3, 4, 5, 120});
  EXPECT_EQ(fdu,
            "{FunctionID:1 FunctionSubIDAndChannelID:0aff InstanceInfo:3 ControlInfo:4 "
            "LifeSign:5 DataLength:120}");
  const std::string diag = fmt::format("{}", DiagnosticBlock{});
  for (const char* field : {"FrameNumber:0 ", "DHSID:00000000000000000000000000000000 ",
                            "Channel:0 ", "CEBDTract:0 ", "CPID:", "CRC:0000}"}) {
    EXPECT_NE(diag.find(field), std::string::npos) << field;
  }
  EXPECT_NE(fmt::format("{}", GPSBlock{}).find("Power:0}"), std::string::npos);
  EXPECT_NE(fmt::format("{}", TRDPMessageHeader{}).find("HeaderFCS:0}"), std::string::npos);
}

}  // namespace
}  // namespace korvane::dhs::v2
