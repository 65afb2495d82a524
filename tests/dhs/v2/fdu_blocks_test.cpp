#include "dhs/v2/fdu_blocks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dhs/v2/frames.hpp"
#include "logging/testing.hpp"

namespace korvane::dhs::v2 {
namespace {

using devicestatus::DeviceProperty;

const std::string kStamp = "2025-05-09T11:11:01.123Z";

std::vector<std::string> values(const std::vector<DeviceProperty>& props) {
  std::vector<std::string> out;
  for (const auto& p : props) out.push_back(p.Value);
  return out;
}

// Properties 15 to 21: power supplies, electronic status, clock, MSAV, NTP, catenary, traction.
std::vector<std::string> flags(const DiagnosticBlock& b) {
  const auto all = values(diagnosticProperties(b, kStamp));
  return {all.begin() + 14, all.end()};
}

TEST(DiagnosticProperties, NamesComeInDocumentOrderAvailableAndStamped) {
  const auto props = diagnosticProperties(sampleDiagnosticBlock(), kStamp);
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
  ASSERT_EQ(props.size(), expected.size());
  for (std::size_t i = 0; i < props.size(); ++i) {
    EXPECT_EQ(props[i].Name, expected[i]);
    EXPECT_TRUE(props[i].IsAvailable);
    EXPECT_EQ(props[i].TimeOfMeasurement, kStamp);
  }
}

TEST(DiagnosticProperties, EachValueComesFromItsField) {
  DiagnosticBlock b;
  b.Timestamp = 101;
  b.DHSID = dhsIdentifier("ID");
  b.DHSSwMajor = 1;
  b.DHSSwMinor = 2;
  b.NRJID = 104;
  b.Em = 105;
  b.Emn = 106;
  b.EnergyQualityFlag = 107;
  b.Tract = 108;
  b.CEBDID = 109;
  b.Time = 110;
  b.CEBDEm = 111;
  b.CEBDEmn = 112;
  b.LocationQualityFlag = 113;
  b.TimeQualityFlag = 114;
  // Fields that feed no property.
  b.FrameNumber = b.Voltage = b.Current = b.Er = b.Ern = b.Latitude = b.Longitude = 999;
  b.CEBDEr = b.CEBDErn = 999;
  b.CEBDEnergyQualityFlag = b.CEBDTract = b.StDIG = b.DIG = 99;
  EXPECT_EQ(
      values(diagnosticProperties(b, kStamp)),
      (std::vector<std::string>{"101",   "ID",    "1.2",   "104",   "105",   "106",   "107",
                                "108",   "109",   "110",   "111",   "112",   "113",   "114",
                                "false", "false", "false", "false", "false", "false", "false"}));
}

TEST(DiagnosticProperties, NumbersAreUnsignedDecimal) {
  DiagnosticBlock b;
  b.Timestamp = b.NRJID = b.Em = b.Emn = b.CEBDID = b.Time = 0xFFFFFFFF;
  b.EnergyQualityFlag = b.CEBDEm = b.CEBDEmn = 0xFFFF;
  b.Tract = b.LocationQualityFlag = b.TimeQualityFlag = 0xFF;
  b.DHSSwMajor = b.DHSSwMinor = 0xFFFF;
  const auto v = values(diagnosticProperties(b, kStamp));
  for (std::size_t i : {0, 3, 4, 5, 8, 9}) EXPECT_EQ(v[i], "4294967295") << i;
  for (std::size_t i : {6, 10, 11}) EXPECT_EQ(v[i], "65535") << i;
  for (std::size_t i : {7, 12, 13}) EXPECT_EQ(v[i], "255") << i;
  EXPECT_EQ(v[2], "65535.65535");
}

TEST(DiagnosticProperties, SoftwareVersionIsMajorPointMinor) {
  DiagnosticBlock b;
  b.DHSSwMajor = 2;
  b.DHSSwMinor = 13;
  EXPECT_EQ(diagnosticProperties(b, kStamp)[2].Value, "2.13");
  b.DHSSwMajor = b.DHSSwMinor = 0;
  EXPECT_EQ(diagnosticProperties(b, kStamp)[2].Value, "0.0");
}

struct IdentifierCase {
  std::array<std::uint8_t, 16> id;
  std::string text;
};

TEST(DiagnosticProperties, IdentifierLosesOnlyTrailingZeroBytes) {
  using namespace std::string_literals;
  const std::vector<IdentifierCase> cases{
      {dhsIdentifier("AB12CD34"), "AB12CD34"},
      {{}, ""},
      {dhsIdentifier("0123456789abcdef"), "0123456789abcdef"},
      {{0, 0, 'A', 0, 'B'}, "\0\0A\0B"s},
      {{0xFF, 0xC3, 0x28}, "\xFF\xC3\x28"s},
  };
  for (const auto& c : cases) {
    DiagnosticBlock b;
    b.DHSID = c.id;
    EXPECT_EQ(diagnosticProperties(b, kStamp)[1].Value, c.text);
  }
}

struct StatusCase {
  std::array<std::uint8_t, 4> word;
  std::vector<std::string> flags;  // 15 to 19
};

TEST(DiagnosticProperties, StatusBytesTwoAndThreeGiveFiveFlags) {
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
    b.DHSStatusWord = c.word;
    const auto f = flags(b);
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
    b.Channel = c.channel;
    b.ChannelAStatus = c.a;
    b.ChannelBStatus = c.b;
    const auto f = flags(b);
    EXPECT_EQ(f[5], c.voltage) << int{c.channel};
    EXPECT_EQ(f[6], c.voltage) << int{c.channel};
  }
}

TEST(ParseBlocks, EachReadsExactlyItsBlockAndLogsIt) {
  logging::LogCapture logs(logging::Level::debug);
  auto diag = encode(sampleDiagnosticBlock());
  std::vector<std::uint8_t> bytes(diag.begin(), diag.end());
  const auto gps = encode(sampleGPSBlock());
  bytes.insert(bytes.end(), gps.begin(), gps.end());
  bytes.push_back(0x5A);

  ByteReader reader(bytes);
  auto props = parseDiagnosticData(reader, kStamp);
  ASSERT_TRUE(props);
  EXPECT_EQ(values(*props), values(diagnosticProperties(sampleDiagnosticBlock(), kStamp)));
  EXPECT_EQ(reader.remaining(), 37u);
  auto none = parseGPSData(reader, kStamp);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(reader.remaining(), 1u);

  const auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, logging::Level::debug);
  EXPECT_EQ(records[0].message,
            fmt::format("received diagnosticData: {}", sampleDiagnosticBlock()));
  EXPECT_EQ(records[1].level, logging::Level::debug);
  EXPECT_EQ(records[1].message, fmt::format("received gpsData: {}", sampleGPSBlock()));
}

TEST(ParseBlocks, ShortBlocksGiveTheReadError) {
  logging::LogCapture logs;
  const std::vector<std::uint8_t> short_diag(119);
  ByteReader r1(short_diag);
  auto diag = parseDiagnosticData(r1, kStamp);
  ASSERT_FALSE(diag);
  EXPECT_TRUE(diag.error().is(ErrUnexpectedEndOfData));

  const std::vector<std::uint8_t> short_gps(35);
  ByteReader r2(short_gps);
  auto gps = parseGPSData(r2, kStamp);
  ASSERT_FALSE(gps);
  EXPECT_TRUE(gps.error().is(ErrUnexpectedEndOfData));

  ByteReader empty(Bytes{});
  auto nothing = parseGPSData(empty, kStamp);
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().is(ErrEndOfData));
  EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace korvane::dhs::v2
