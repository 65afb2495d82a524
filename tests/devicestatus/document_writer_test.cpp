#include "devicestatus/document_writer.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "devicestatus/device_status.hpp"
#include "devicestatus/testing.hpp"

namespace korvane::devicestatus {
namespace {

// The record a DocumentBuilder is meant to write, rendered by AppendJSON.
std::string RecordJSON(std::string_view rsn, std::string_view timestamp, bool available,
                       const std::vector<std::pair<std::string, std::string>>& properties,
                       DocumentBuilder::EmptyList when_empty) {
  DeviceStatus status;
  status.header = {std::string(rsn), std::string(timestamp)};
  Device& device = status.devices.emplace_back();
  device.identification = "DHS";
  device.is_available = available;
  if (!properties.empty() || when_empty == DocumentBuilder::EmptyList::kEmpty) {
    device.properties.emplace();
  }
  for (const auto& [name, value] : properties) {
    device.properties->push_back({name, true, value, std::string(timestamp)});
  }
  return ToJSON(status);
}

std::string Written(std::string_view rsn, std::string_view timestamp, bool available,
                    const std::vector<std::pair<std::string, std::string>>& properties,
                    DocumentBuilder::EmptyList when_empty) {
  const DocumentHeader header(rsn);
  std::vector<PropertyName> names;
  names.reserve(properties.size());
  for (const auto& p : properties) names.emplace_back(p.first);
  std::string out = "left over from the last document";
  DocumentBuilder document(header, out, timestamp, available);
  for (std::size_t i = 0; i < properties.size(); ++i) document.Add(names[i], properties[i].second);
  document.Finish(when_empty);
  return out;
}

struct Case {
  std::string name;
  std::string rsn;
  std::string timestamp;
  bool available;
  std::vector<std::pair<std::string, std::string>> properties;
  DocumentBuilder::EmptyList when_empty;
};

// What a test listing or a failure shows of a case (instead of its bytes).
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DocumentBuilderMatchesTheRecord : public ::testing::TestWithParam<Case> {};

TEST_P(DocumentBuilderMatchesTheRecord, ByteForByte) {
  const Case& c = GetParam();
  EXPECT_EQ(Written(c.rsn, c.timestamp, c.available, c.properties, c.when_empty),
            RecordJSON(c.rsn, c.timestamp, c.available, c.properties, c.when_empty));
}

using EmptyList = DocumentBuilder::EmptyList;
const std::string kStamp = "2025-05-09T11:11:01.123Z";

INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentBuilderMatchesTheRecord,
    ::testing::Values(
        Case{"PlainProperties",
             "94-85",
             kStamp,
             true,
             {{"A", "1"}, {"B", "true"}},
             EmptyList::kEmpty},
        Case{"OfflineWithAnEmptyList", "94-85", kStamp, false, {}, EmptyList::kEmpty},
        Case{"AbsentList", "94-85", kStamp, true, {}, EmptyList::kAbsent},
        Case{"ValuesNeedingEscapes",
             "94-85",
             kStamp,
             true,
             {{"Lt", "a<b>&c"},
              {"Quote", "q\"b\\s/"},
              {"Control", std::string("\n\r\t\x01\x1f\0", 6)},
              {"Separators", "\u2028\u2029"},
              {"Utf8", "é€😀"},
              {"Invalid", "\xff\xed\xa0\x80 ok\xe2\x82"}},
             EmptyList::kEmpty},
        Case{"RollingStockNumberNeedingEscapes",
             "<94>\"85\"\xff",
             kStamp,
             true,
             {{"A", "1"}},
             EmptyList::kEmpty},
        Case{"TimestampNeedingEscapes", "1", "t<\"", true, {{"A", "1"}}, EmptyList::kEmpty},
        Case{"TimestampTooLongToPrepare",
             "1",
             std::string(100, '9'),
             true,
             {{"A", "1"}, {"B", "2"}},
             EmptyList::kEmpty},
        Case{"EmptyTexts", "", "", true, {{"A", ""}}, EmptyList::kEmpty}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

TEST(DocumentBuilder, RandomValuesMatchTheRecord) {
  std::mt19937 random(4711);
  const char alphabet[] = "aZ09 <>&\"\\/\n\x01\x7f\xc3\xa9\xe2\x80\xa8\xff";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::pair<std::string, std::string>> properties;
    const int n = static_cast<int>(random() % 5);
    for (int p = 0; p < n; ++p) {
      std::string value(random() % 20, ' ');
      for (char& ch : value) ch = alphabet[pick(random)];
      properties.emplace_back("P" + std::to_string(p), value);
    }
    const auto empty = random() % 2 == 0 ? EmptyList::kEmpty : EmptyList::kAbsent;
    ASSERT_EQ(Written("94-85", kStamp, i % 2 == 0, properties, empty),
              RecordJSON("94-85", kStamp, i % 2 == 0, properties, empty))
        << i;
  }
}

TEST(PropertyValue, NumbersFlagsAndTextsAsTheDocumentWritesThem) {
  EXPECT_EQ(PropertyValue::Decimal(std::int32_t{-2147483647 - 1}).View(), "-2147483648");
  EXPECT_EQ(PropertyValue::Decimal(std::uint32_t{4294967295u}).View(), "4294967295");
  EXPECT_EQ(PropertyValue::Decimal(std::uint8_t{255}).View(), "255");
  EXPECT_EQ(PropertyValue::Decimal(std::uint16_t{0}).View(), "0");
  EXPECT_EQ(PropertyValue::Flag(true).View(), "true");
  EXPECT_EQ(PropertyValue::Flag(false).View(), "false");
  EXPECT_EQ(PropertyValue::Text(std::string_view("a\0b", 3)).View(), std::string_view("a\0b", 3));
  EXPECT_EQ(PropertyValue::Text(std::string(30, 'x')).View(),
            std::string(PropertyValue::kCapacity, 'x'));
}

TEST(DocumentBuilder, AReusedBufferNeedsNoNewAllocation) {
  const DocumentHeader header("94-85");
  const PropertyName name("ETH_EMS_Timestamp");
  std::string out;
  {
    DocumentBuilder document(header, out, kStamp, true);
    for (int i = 0; i < 20; ++i) document.Add(name, PropertyValue::Decimal(i));
    document.Finish(EmptyList::kEmpty);
  }
  const char* const buffer = out.data();
  DocumentBuilder document(header, out, kStamp, true);
  for (int i = 0; i < 20; ++i) document.Add(name, PropertyValue::Decimal(i));
  document.Finish(EmptyList::kEmpty);
  EXPECT_EQ(out.data(), buffer);
}

}  // namespace
}  // namespace korvane::devicestatus
