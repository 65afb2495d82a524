/*
 * Checks how a diagnostic block becomes its list of 21 named text properties, and how the two
 * block parsers consume a reader. Most tests set a few fields of a DiagnosticBlock, run
 * DiagnosticProperties and compare the values by position, so the property order is part of what
 * they fix. Flags cuts out the seven boolean properties at the end for the tables of status and
 * channel bits. The ParseBlocks tests start from encoded bytes instead and look at what is left in
 * the reader, what is logged and which error a short block gives.
 */
#include "dhs/v2/fdu_blocks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dhs/v2/frames.hpp"
#include "dhs/v2/testing.hpp"
#include "logging/testing.hpp"
#include "v2_test_support.hpp"

namespace korvane::dhs::v2 {
namespace {

using devicestatus::DeviceProperty;
using testing::kStamp;
using testing::Values;

// Properties 15 to 21: power supplies, electronic status, clock, MSAV, NTP, catenary, traction.
std::vector<std::string> Flags(const DiagnosticBlock& b) {
  // The list counts from 0, so property 15 is at index 14 and the result holds indexes 14 to 20.
  // In it, 0 to 4 come from the status word, and 5 and 6 are the voltage flags.
  const auto all = Values(DiagnosticProperties(b, kStamp));
  return {all.begin() + 14, all.end()};
}

TEST(DiagnosticProperties, NamesComeInDocumentOrderAvailableAndStamped) {
  const auto props = DiagnosticProperties(SampleDiagnosticBlock(), kStamp);
  const std::vector<std::string> expected{
      "ETH_EMS_Timestamp",
      "ETH_EMS_Identifier",
      "ETH_EMS_Software_version",
      "ETH_EMS_Energy_data_id",
      "ETH_EMS_Instantaneous_active_energy_used",
      "ETH_EMS_Instantaneous_active_energy_generated",
      "ETH_EMS_Energy_measure_quality",
      "ETH_EMS_Catenary_line",
      "ETH_EMS_Last_CEBD_id",
      "ETH_EMS_CEBD_Timestamp",
      "ETH_EMS_Active_energy_used",
      "ETH_EMS_Active_energy_generated",
      "ETH_EMS_Location_quality_flag",
      "ETH_EMS_Time_quality_flag",
      "ETH_EMS_Internal_power_supplies",
      "ETH_EMS_Electronic_status",
      "ETH_EMS_Internal_clock",
      "ETH_EMS_MSAV_Communication",
      "ETH_EMS_NTP_server_link",
      "ETH_EMS_Catenary_voltage",
      "ETH_EMS_Traction_voltage",
  };
  // Has to stop the test on a mismatch, because the loop indexes both lists by the same counter.
  ASSERT_EQ(props.size(), expected.size());
  for (std::size_t i = 0; i < props.size(); ++i) {
    EXPECT_EQ(props[i].name, expected[i]);
    EXPECT_TRUE(props[i].is_available);
    EXPECT_EQ(props[i].time_of_measurement, kStamp);
  }
}

TEST(DiagnosticProperties, EachValueComesFromItsField) {
  // Each field gets a number of its own, so two swapped fields would show up as two wrong values.
  DiagnosticBlock b;
  b.timestamp = 101;
  b.dhsid = DHSIdentifier("ID");
  b.dhs_sw_major = 1;
  b.dhs_sw_minor = 2;
  b.nrjid = 104;
  b.em = 105;
  b.emn = 106;
  b.energy_quality_flag = 107;
  b.tract = 108;
  b.cebdid = 109;
  b.time = 110;
  b.cebd_em = 111;
  b.cebd_emn = 112;
  b.location_quality_flag = 113;
  b.time_quality_flag = 114;
  // Fields that feed no property.
  b.frame_number = b.voltage = b.current = b.er = b.ern = b.latitude = b.longitude = 999;
  b.cebd_er = b.cebd_ern = 999;
  // These fields are one byte wide and could not hold 999.
  b.cebd_energy_quality_flag = b.cebd_tract = b.st_dig = b.dig = 99;
  EXPECT_EQ(
      Values(DiagnosticProperties(b, kStamp)),
      (std::vector<std::string>{"101",   "ID",    "1.2",   "104",   "105",   "106",   "107",
                                "108",   "109",   "110",   "111",   "112",   "113",   "114",
                                "false", "false", "false", "false", "false", "false", "false"}));
}

TEST(DiagnosticProperties, NumbersAreUnsignedDecimal) {
  DiagnosticBlock b;
  // The largest value of each width shows a sign slip at once: 0xFFFFFFFF read as signed would
  // print as -1. The index groups below follow the field widths of four, two and one byte.
  b.timestamp = b.nrjid = b.em = b.emn = b.cebdid = b.time = 0xFFFFFFFF;
  b.energy_quality_flag = b.cebd_em = b.cebd_emn = 0xFFFF;
  b.tract = b.location_quality_flag = b.time_quality_flag = 0xFF;
  b.dhs_sw_major = b.dhs_sw_minor = 0xFFFF;
  const auto v = Values(DiagnosticProperties(b, kStamp));
  for (std::size_t i : {0, 3, 4, 5, 8, 9}) EXPECT_EQ(v[i], "4294967295") << i;
  for (std::size_t i : {6, 10, 11}) EXPECT_EQ(v[i], "65535") << i;
  for (std::size_t i : {7, 12, 13}) EXPECT_EQ(v[i], "255") << i;
  EXPECT_EQ(v[2], "65535.65535");
}

// The two parts are printed as separate whole numbers, without padding: 2 and 13 give "2.13".
TEST(DiagnosticProperties, SoftwareVersionIsMajorPointMinor) {
  DiagnosticBlock b;
  b.dhs_sw_major = 2;
  b.dhs_sw_minor = 13;
  EXPECT_EQ(DiagnosticProperties(b, kStamp)[2].value, "2.13");
  b.dhs_sw_major = b.dhs_sw_minor = 0;
  EXPECT_EQ(DiagnosticProperties(b, kStamp)[2].value, "0.0");
}

struct IdentifierCase {
  std::array<std::uint8_t, 16> id;
  std::string text;
};

TEST(DiagnosticProperties, IdentifierLosesOnlyTrailingZeroBytes) {
  using namespace std::string_literals;
  // Zeros before or between other bytes stay: 0, 0, 'A', 0, 'B' and eleven zeros give five
  // characters. An identifier that fills all 16 bytes has no terminator and must come out whole.
  // Bytes that are not valid UTF-8 pass through unchanged. The s suffix is needed because a plain
  // literal would end at its first zero.
  const std::vector<IdentifierCase> cases{
      {DHSIdentifier("AB12CD34"), "AB12CD34"},
      {{}, ""},
      {DHSIdentifier("0123456789abcdef"), "0123456789abcdef"},
      {{0, 0, 'A', 0, 'B'}, "\0\0A\0B"s},
      {{0xFF, 0xC3, 0x28}, "\xFF\xC3\x28"s},
  };
  for (const auto& c : cases) {
    DiagnosticBlock b;
    b.dhsid = c.id;
    EXPECT_EQ(DiagnosticProperties(b, kStamp)[1].value, c.text);
  }
}

struct StatusCase {
  std::array<std::uint8_t, 4> word;
  std::vector<std::string> flags;  // 15 to 19
};

TEST(DiagnosticProperties, StatusBytesTwoAndThreeGiveFiveFlags) {
  // Bit 0x01 of byte 3 sets both power supplies and electronic status, and bit 0x80 of that byte
  // sets the clock. In byte 2, 0x40 sets MSAV and 0x80 sets NTP. So 0x81 in byte 3 gives the first
  // three flags, while 0x3F and 0x7E hold just the remaining bits and give none.
  const std::vector<StatusCase> cases{
      {{0, 0, 0x00, 0x81}, {"true", "true", "true", "false", "false"}},
      {{0, 0, 0x00, 0x01}, {"true", "true", "false", "false", "false"}},
      {{0, 0, 0x00, 0x80}, {"false", "false", "true", "false", "false"}},
      {{0, 0, 0xC0, 0x00}, {"false", "false", "false", "true", "true"}},
      {{0, 0, 0x40, 0x00}, {"false", "false", "false", "true", "false"}},
      {{0, 0, 0x80, 0x00}, {"false", "false", "false", "false", "true"}},
      // Bits next to the flags, and bytes 0 and 1, change nothing.
      {{0xFF, 0xFF, 0x3F, 0x7E}, {"false", "false", "false", "false", "false"}},
      {{0xFF, 0xFF, 0xFF, 0xFF}, {"true", "true", "true", "true", "true"}},
  };
  for (const auto& c : cases) {
    DiagnosticBlock b;
    b.dhs_status_word = c.word;
    const auto f = Flags(b);
    // The two voltage flags are left out, as they depend on the channel and not on this word.
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 5), c.flags)
        << int{c.word[2]} << " " << int{c.word[3]};
  }
}

struct ChannelCase {
  std::uint8_t channel;
  std::array<std::uint8_t, 2> a;
  std::array<std::uint8_t, 2> b;
  std::string voltage;
};

TEST(DiagnosticProperties, ChannelBitChoosesWhichStatusGivesTheVoltageFlags) {
  // Bit 0x02 of the channel byte picks status B when set and status A when clear. The voltage flag
  // is then bit 0x10 of the first byte of the chosen status. For channel 0x01 the B status has
  // that bit but A is chosen, so the result is false.
  const std::vector<ChannelCase> cases{
      {0x02, {0x00, 0x00}, {0x10, 0x00}, "true"},
      {0x01, {0x00, 0x00}, {0x10, 0x00}, "false"},
      {0x00, {0x10, 0x00}, {0x00, 0x00}, "true"},
      {0xFD, {0x10, 0x00}, {0x00, 0x00}, "true"},   // every bit but 0x02: still channel A
      {0x02, {0x10, 0x00}, {0xEF, 0xFF}, "false"},  // channel B without its 0x10
      // The second status byte never counts.
      {0x00, {0x00, 0x10}, {0x10, 0x10}, "false"},
      {0x02, {0x10, 0x10}, {0x00, 0x10}, "false"},
  };
  for (const auto& c : cases) {
    DiagnosticBlock b;
    b.channel = c.channel;
    b.channel_a_status = c.a;
    b.channel_b_status = c.b;
    const auto f = Flags(b);
    // Catenary and traction voltage are read from the same bit, so the two agree in each case.
    EXPECT_EQ(f[5], c.voltage) << int{c.channel};
    EXPECT_EQ(f[6], c.voltage) << int{c.channel};
  }
}

TEST(ParseBlocks, EachReadsExactlyItsBlockAndLogsIt) {
  logging::LogCapture logs(logging::Level::kDebug);
  auto diag = Encode(SampleDiagnosticBlock());
  std::vector<std::uint8_t> bytes(diag.begin(), diag.end());
  const auto gps = Encode(SampleGPSBlock());
  bytes.insert(bytes.end(), gps.begin(), gps.end());
  // A byte that belongs to neither block, there to reveal a parser that reads too far. The 157
  // bytes leave 37 after the diagnostic block and 1 after the GPS block.
  bytes.push_back(0x5A);

  ByteReader reader(bytes);
  auto props = ParseDiagnosticData(reader, kStamp);
  ASSERT_TRUE(props);
  EXPECT_EQ(Values(*props), Values(DiagnosticProperties(SampleDiagnosticBlock(), kStamp)));
  EXPECT_EQ(reader.Remaining(), 37u);
  auto none = ParseGPSData(reader, kStamp);
  // A GPS block succeeds with an empty list, which callers must tell apart from an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(reader.Remaining(), 1u);

  const auto records = logs.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, logging::Level::kDebug);
  EXPECT_EQ(records[0].message,
            fmt::format("received diagnosticData: {}", SampleDiagnosticBlock()));
  EXPECT_EQ(records[1].level, logging::Level::kDebug);
  EXPECT_EQ(records[1].message, fmt::format("received gpsData: {}", SampleGPSBlock()));
}

TEST(ParseBlocks, ShortBlocksGiveTheReadError) {
  logging::LogCapture logs;
  // One byte short of the 120 a diagnostic block needs; the GPS case below has 35 of 36. Having
  // some bytes but too few is a different error from having none at all, as the empty reader
  // shows.
  const std::vector<std::uint8_t> short_diag(119);
  ByteReader r1(short_diag);
  auto diag = ParseDiagnosticData(r1, kStamp);
  ASSERT_FALSE(diag);
  EXPECT_TRUE(diag.error().Is(kErrUnexpectedEndOfData));

  const std::vector<std::uint8_t> short_gps(35);
  ByteReader r2(short_gps);
  auto gps = ParseGPSData(r2, kStamp);
  ASSERT_FALSE(gps);
  EXPECT_TRUE(gps.error().Is(kErrUnexpectedEndOfData));

  ByteReader empty(Bytes{});
  auto nothing = ParseGPSData(empty, kStamp);
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().Is(kErrEndOfData));
  EXPECT_TRUE(logs.Records().empty());
}

}  // namespace
}  // namespace korvane::dhs::v2
