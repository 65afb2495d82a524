#include "dhs/v1/receive_md0c.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <thread>

#include "devicestatus/device_status.hpp"
#include "dhs/v1/receive_frame.hpp"
#include "dhs/v1/testing.hpp"
#include "logging/testing.hpp"
#include "v1_test_support.hpp"

namespace korvane::dhs::v1 {
namespace {

using namespace testing;
namespace dst = devicestatus;

TextField RawField(std::string_view bytes) {
  TextField f{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), f.size()), f.begin());
  return f;
}

struct VersionCase {
  std::string_view field;  // up to 16 bytes, zero-padded
  std::string_view version;
};

TEST(SoftwareVersion, TakesTheLeftmostLongestDottedTriple) {
  using namespace std::string_view_literals;
  const VersionCase cases[] = {
      {"SW 1.2.3", "1.2.3"},
      {"10.20.30.40", "10.20.30"},
      {"V2.5", "invalid version string"},
      {"", "invalid version string"},
      {"1..2.3.4", "2.3.4"},
      {"1.2.x3.4.5", "3.4.5"},
      {"0123456789.1.234", "0123456789.1.234"},
      {"1.2\0.3.4"sv, "invalid version string"},
      {"\0\0v7.8.9-rc1"sv, "7.8.9"},
      {"1.2.", "invalid version string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractSoftwareVersion(RawField(c.field)), c.version) << c.field;
  }
}

TEST(SoftwareVersion, AgreesWithTheRegularExpressionOnAnyBytes) {
  const std::regex re{std::string(SoftwareVersionPattern::kPattern)};
  std::mt19937 random(20250509);
  const char alphabet[] = {'0', '1', '9', '.', 'x', '\0'};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  std::uniform_int_distribution<std::size_t> length(0, 16);
  for (int i = 0; i < 20000; ++i) {
    std::string text(length(random), ' ');
    for (char& c : text) c = alphabet[pick(random)];
    std::cmatch match;
    const char* begin = text.data();
    const bool found = std::regex_search(begin, begin + text.size(), match, re);
    const auto ours = kSwvRegex.Search(text);
    ASSERT_EQ(ours.has_value(), found) << text;
    if (found) {
      ASSERT_EQ(*ours, match.str(1)) << text;
    }
  }
}

TEST(SerialNumber, EndsAtTheFirstZeroByte) {
  using namespace std::string_view_literals;
  EXPECT_EQ(ExtractNullTerminatedString(RawField("ABCDEFGHIJKLMNOP")), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(ExtractNullTerminatedString(RawField("\0ABC"sv)), "");
  EXPECT_EQ(ExtractNullTerminatedString(RawField("AB\0CD"sv)), "AB");
  EXPECT_EQ(ExtractNullTerminatedString(RawField(" x \xff")), " x \xff");
}

// The document written straight into JSON is the one the DeviceStatus record renders to, for any
// bytes: the values come from one place, and only the writing differs.
TEST(MD0CDocument, WrittenJSONIsTheRecordsJSONForAnyBytes) {
  std::mt19937 random(94);
  const dst::DocumentHeader header("94-85 <&>\"\xff");
  std::string written;
  for (int i = 0; i < 3000; ++i) {
    Datagram d(kMD0CMessageSize);
    for (auto& b : d) b = static_cast<std::uint8_t>(random());
    if (i % 3 == 0) std::copy_n("SW 10.2.33", 10, d.begin() + 30);
    ASSERT_TRUE(RenderDatagram(d, header, kStamp, written));
    const auto record = ParseMD0CMessageToDeviceStatus(
        *DecodeMD0CMessage(d), header.RollingStockNumber(), std::string(kStamp));
    ASSERT_EQ(written, dst::ToJSON(record)) << i;
  }
}

class MD0CHandlerTest : public ::testing::Test {
 protected:
  dst::DeviceStatusQueue queue_{dst::kDeviceStatusQueueCapacity};
  std::stop_source stop_;
  std::unique_ptr<ReceiveMD0CHandler> handler_ =
      NewReceiveMD0CHandler(queue_, "94-85", stop_.get_token(), FixedClock());

  std::string HandleToJSON(const Datagram& datagram) {
    EXPECT_TRUE(handler_->Handle(datagram).has_value());
    return queue_.Pop(std::stop_token{}).value_or("");
  }
};

TEST_F(MD0CHandlerTest, DatagramBecomesTheFullDocument) {
  EXPECT_EQ(HandleToJSON(kMD0C),
            DocumentJSON("94-85", true,
                         PropertyJSON("ETH_EMS_Timestamp", "1746789061") + "," +
                             PropertyJSON("ETH_EMS_Coach_number", "5") + "," +
                             PropertyJSON("ETH_EMS_Software_version", "1.2.3") + "," +
                             PropertyJSON("ETH_EMS_Serial_number", "DHS-0042")));
  EXPECT_EQ(queue_.size(), 0u);
}

TEST_F(MD0CHandlerTest, SecondsAreSignedAndTheCoachNumberUnsigned) {
  struct Case {
    std::uint8_t b3, b4, b5, b6, coach;
    std::string seconds, coach_text;
  };
  const Case cases[] = {{0xff, 0xff, 0xff, 0xfe, 0xff, "-2", "255"},
                        {0x00, 0x00, 0x00, 0x2a, 0x00, "42", "0"},
                        {0x80, 0x00, 0x00, 0x00, 0x80, "-2147483648", "128"},
                        {0x7f, 0xff, 0xff, 0xff, 0x01, "2147483647", "1"}};
  for (const auto& c : cases) {
    Datagram d = kMD0C;
    d[3] = c.b3, d[4] = c.b4, d[5] = c.b5, d[6] = c.b6, d[12] = c.coach;
    const auto props = ConvertToProperties(DecodeMD0CMessage(d).value(), "t");
    EXPECT_EQ(props[0].value, c.seconds);
    EXPECT_EQ(props[1].value, c.coach_text);
  }
}

TEST_F(MD0CHandlerTest, HeaderFieldsAndTrailingBytesChangeNothing) {
  Datagram d = kMD0C;
  for (std::size_t i : {0, 1, 2, 7, 8, 9, 10, 11, 13, 14, 15, 16, 29, 46, 61, 62, 77}) d[i] ^= 0x5a;
  d.resize(300, 0x31);
  EXPECT_EQ(HandleToJSON(d), HandleToJSON(kMD0C));
}

TEST_F(MD0CHandlerTest, ShortDatagramFailsWithoutDocumentAndCountsNok) {
  logging::LogCapture logs(logging::Level::kInfo);
  const auto nok = RateValue("FromRS_DHS", "md0c_received_nok");
  const auto ok = RateValue("FromRS_DHS", "md0c_received_ok");
  const Status status = handler_->Handle(Bytes(kMD0C.data(), 93));
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().Is(kErrParseMessage));
  EXPECT_EQ(status.error().Text(), "failed to parse message");
  EXPECT_TRUE(status.error().Causes().empty());
  EXPECT_EQ(queue_.size(), 0u);
  EXPECT_EQ(RateValue("FromRS_DHS", "md0c_received_nok"), nok + 1);
  EXPECT_EQ(RateValue("FromRS_DHS", "md0c_received_ok"), ok);
  const auto records = logs.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logging::Level::kError);
  EXPECT_EQ(records[0].FieldValue("error"), "unexpected end of datagram: 93 of 94 bytes");
}

TEST_F(MD0CHandlerTest, CountsOkOnlyOnceTheDocumentIsQueued) {
  dst::DeviceStatusQueue full(1);
  ASSERT_TRUE(full.TryPush("waiting"));
  auto handler = NewReceiveMD0CHandler(full, "1", std::stop_token{}, FixedClock());
  const auto ok = RateValue("FromRS_DHS", "md0c_received_ok");

  std::thread worker([&] { EXPECT_TRUE(handler->Handle(kMD0C).has_value()); });
  EXPECT_EQ(RateValue("FromRS_DHS", "md0c_received_ok"), ok);
  ASSERT_TRUE(full.Pop(std::stop_token{}).has_value());  // makes room for the waiting handler
  worker.join();
  EXPECT_EQ(RateValue("FromRS_DHS", "md0c_received_ok"), ok + 1);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_NE(full.Pop(std::stop_token{})->find(R"("rollingStockNumber":"1")"), std::string::npos);
}

TEST_F(MD0CHandlerTest, StopReleasesAHandlerWaitingOnAFullQueue) {
  dst::DeviceStatusQueue full(1);
  ASSERT_TRUE(full.TryPush("waiting"));
  std::stop_source stop;
  auto handler = NewReceiveMD0CHandler(full, "1", stop.get_token(), FixedClock());
  std::thread worker([&] { EXPECT_TRUE(handler->Handle(kMD0C).has_value()); });
  stop.request_stop();
  worker.join();
  EXPECT_EQ(full.size(), 1u);
}

}  // namespace
}  // namespace korvane::dhs::v1
