#include "devicestatus/device_status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devicestatus/testing.hpp"

namespace korvane::devicestatus {
namespace {

using namespace std::chrono;

system_clock::time_point UTC(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         duration_cast<system_clock::duration>(nanoseconds{ns});
}

TEST(ToStatusTimestamp, WritesUTCWithTruncatedMilliseconds) {
  EXPECT_EQ(ToStatusTimestamp(UTC(2025, 5, 9, 11, 11, 1, 123456789)), "2025-05-09T11:11:01.123Z");
  EXPECT_EQ(ToStatusTimestamp(UTC(2025, 12, 31, 23, 59, 59, 999999999)),
            "2025-12-31T23:59:59.999Z");
  EXPECT_EQ(ToStatusTimestamp(UTC(2024, 2, 29, 0, 0, 0, 0)), "2024-02-29T00:00:00.000Z");
  const sys_time<milliseconds> early = sys_days{year{999} / 1 / 2} + 3h + 4min + 5s + 6ms;
  EXPECT_EQ(ToStatusTimestamp(early), "999-01-02T03:04:05.006Z");
}

TEST(ToStatusTimestamp, ExtremeYearsFitTheInlineText) {
  const sys_time<milliseconds> late = sys_days{year{32767} / 12 / 31} + 23h + 59min + 59s + 999ms;
  EXPECT_EQ(ToStatusTimestamp(late), "32767-12-31T23:59:59.999Z");
  const sys_time<milliseconds> early = sys_days{year{-32767} / 1 / 1};
  EXPECT_EQ(ToStatusTimestamp(early), "-32767-01-01T00:00:00.000Z");
  EXPECT_EQ(MakeStatusTimestamp(early).View(), "-32767-01-01T00:00:00.000Z");
}

TEST(ToStatusTimestamp, TimeBeforeTheEpochStillCountsForward) {
  EXPECT_EQ(ToStatusTimestamp(UTC(1969, 12, 31, 23, 59, 59, 500000000)),
            "1969-12-31T23:59:59.500Z");
}

DeviceStatus Sample() {
  DeviceStatus s = NewDHSStatus("94-85", "2025-05-09T11:11:01.123Z", true, 2);
  AddProperty(s, "ETH_EMS_Coach_number", "3");
  AddProperty(s, "ETH_EMS_PD_Rx", "true");
  return s;
}

TEST(DeviceStatusJSON, RendersCompactMembersInDocumentOrder) {
  EXPECT_EQ(
      ToJSON(Sample()),
      R"({"ZRT-Header":{"rollingStockNumber":"94-85","timeOfGeneration":"2025-05-09T11:11:01.123Z"},)"
      R"("Device":[{"deviceIdentification":"DHS","deviceIsAvailable":true,"DeviceProperty":[)"
      R"({"propertyName":"ETH_EMS_Coach_number","propertyIsAvailable":true,"propertyValue":"3","timeOfMeasurement":"2025-05-09T11:11:01.123Z"},)"
      R"({"propertyName":"ETH_EMS_PD_Rx","propertyIsAvailable":true,"propertyValue":"true","timeOfMeasurement":"2025-05-09T11:11:01.123Z"}]}]})");
}

TEST(DeviceStatusJSON, AbsentPropertiesAreNullAndEmptyOnesAnArray) {
  DeviceStatus offline = NewDHSStatus("1", "t", false, 0);
  EXPECT_NE(ToJSON(offline).find(R"("deviceIsAvailable":false,"DeviceProperty":[]})"),
            std::string::npos);
  offline.devices.front().properties.reset();
  EXPECT_NE(ToJSON(offline).find(R"("DeviceProperty":null})"), std::string::npos);
}

struct EscapeCase {
  std::string value;
  std::string json;
};

TEST(DeviceStatusJSON, EscapesTextLikeTheEndpointExpects) {
  const EscapeCase cases[] = {
      {"a<b>&c", R"(a\u003cb\u003e\u0026c)"},
      {"q\"b\\s/", R"(q\"b\\s/)"},
      {"\n\r\t\x01\x1f", R"(\n\r\t\u0001\u001f)"},
      {"\u2028\u2029", R"(\u2028\u2029)"},
      {"é€😀", "é€😀"},
      {"\xff", R"(\ufffd)"},
      {"ok\xe2\x82", R"(ok\ufffd\ufffd)"},
      {"\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},  // a surrogate is not UTF-8
      {"\xc0\xaf", R"(\ufffd\ufffd)"},            // overlong form
      {std::string("a\0b", 3), R"(a\u0000b)"},
  };
  for (const auto& c : cases) {
    DeviceStatus s = NewDHSStatus("1", "t", true, 1);
    AddProperty(s, "p", c.value);
    const std::string json = ToJSON(s);
    EXPECT_NE(json.find("\"propertyValue\":\"" + c.json + "\""), std::string::npos)
        << "value " << c.value << " gave " << json;
  }
}

TEST(DeviceStatusQueue, EleventhDocumentWaitsForTheSender) {
  DeviceStatusQueue queue(kDeviceStatusQueueCapacity);
  std::stop_source stop;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue.Push(ToJSON(Sample()), stop.get_token()));
  std::atomic<bool> pushed{false};
  std::jthread producer([&] {
    EXPECT_TRUE(queue.Push(ToJSON(Sample()), stop.get_token()));
    pushed = true;
  });
  EXPECT_EQ(queue.size(), 10u);
  ASSERT_TRUE(queue.Pop(stop.get_token()).has_value());
  producer.join();
  EXPECT_TRUE(pushed);
  EXPECT_EQ(queue.size(), 10u);
}

// As an output, the queue swaps each document into a slot and hands back what the slot held (the
// consumer's spent buffer), so the producer reuses it; once stop is requested a document is
// refused and stays with its producer.
TEST(DeviceStatusQueue, DeliverHandsBackTheSpentBufferAndRefusesOnceStopped) {
  DeviceStatusQueue queue(1);
  DocumentOutput& output = queue;
  std::stop_source stop;
  std::string doc = "{\"n\":1}";
  ASSERT_EQ(output.Deliver(doc, stop.get_token()), HandOff::kTaken);
  EXPECT_EQ(queue.size(), 1U);

  std::string spent = "spent";
  ASSERT_TRUE(queue.PopSwap(spent, stop.get_token()));
  EXPECT_EQ(spent, "{\"n\":1}");
  doc = "{\"n\":2}";
  ASSERT_EQ(output.Deliver(doc, stop.get_token()), HandOff::kTaken);
  EXPECT_EQ(doc, "spent");
  EXPECT_EQ(queue.size(), 1U);

  stop.request_stop();
  EXPECT_EQ(output.Deliver(doc, stop.get_token()), HandOff::kStopped);
  EXPECT_EQ(doc, "spent") << "a refused document stays with its producer";
  EXPECT_EQ(queue.size(), 1U);
}

}  // namespace
}  // namespace korvane::devicestatus
