#include "dhs/v1/receive_pd0c.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>

#include "devicestatus/device_status.hpp"
#include "dhs/v1/receive_frame.hpp"
#include "dhs/v1/receive_md0c.hpp"
#include "dhs/v1/receive_pd0c_timeout.hpp"
#include "dhs/v1/testing.hpp"
#include "logging/testing.hpp"
#include "v1_test_support.hpp"

namespace korvane::dhs::v1 {
namespace {

using namespace testing;
namespace dst = devicestatus;

std::map<std::string, std::string> ValuesOf(const Datagram& d) {
  std::map<std::string, std::string> values;
  for (const auto& p : ConvertToPD0CProperties(DecodePD0CMessage(d).value(), "t")) {
    values[p.name] = p.value;
  }
  return values;
}

// The document written straight into JSON is the one the DeviceStatus record renders to, for any
// bytes: the values come from one place, and only the writing differs.
TEST(PD0CDocument, WrittenJSONIsTheRecordsJSONForAnyBytes) {
  std::mt19937 random(69);
  const dst::DocumentHeader header("94-85-0501-001");
  std::string written;
  for (int i = 0; i < 3000; ++i) {
    Datagram d(kPD0CMessageSize);
    for (auto& b : d) b = static_cast<std::uint8_t>(random());
    ASSERT_TRUE(RenderDatagram(d, header, kStamp, written));
    const auto record = ParsePD0CMessageToDeviceStatus(*DecodePD0CMessage(d), "94-85-0501-001",
                                                       std::string(kStamp));
    ASSERT_EQ(written, dst::ToJSON(record)) << i;
  }
}

TEST(FirstGenerationDocument, SizeChoosesTheKindAndAnyOtherSizeFails) {
  const auto now = kNow;
  EXPECT_EQ(DatagramToJSON(kPD0C, "94-85", now).value(),
            dst::ToJSON(ParsePD0CMessageToDeviceStatus(*DecodePD0CMessage(kPD0C), "94-85",
                                                       std::string(kStamp))));
  const Datagram md0c(kMD0CMessageSize, 0x31);
  EXPECT_EQ(DatagramToJSON(md0c, "94-85", now).value(),
            dst::ToJSON(ParseMD0CMessageToDeviceStatus(*DecodeMD0CMessage(md0c), "94-85",
                                                       std::string(kStamp))));
  for (std::size_t size : {0, 30, 68, 70, 93, 95, 3000}) {
    const auto json = DatagramToJSON(Datagram(size, 0), "94-85", now);
    ASSERT_FALSE(json.has_value()) << size;
    EXPECT_EQ(json.error().Text(), fmt::format("invalid size {}", size));
  }
}

class PD0CHandlerTest : public ::testing::Test {
 protected:
  dst::DeviceStatusQueue queue_{dst::kDeviceStatusQueueCapacity};
  std::stop_source stop_;
  std::unique_ptr<ReceivePD0CHandler> handler_ =
      NewReceivePD0CHandler(queue_, "94-85", stop_.get_token(), FixedClock());

  std::string HandleToJSON(const Datagram& datagram) {
    EXPECT_TRUE(handler_->Handle(datagram).has_value());
    return queue_.Pop(std::stop_token{}).value_or("");
  }
};

TEST_F(PD0CHandlerTest, DatagramBecomesTheFullDocument) {
  const std::pair<const char*, const char*> expected[] = {
      {"ETH_EMS_Timestamp", "1746789061"},
      {"ETH_EMS_Coach_number", "7"},
      {"ETH_EMS_PD_Rx", "256"},
      {"ETH_EMS_PD_Tx", "255"},
      {"ETH_EMS_Energy_measure_quality", "3"},
      {"ETH_EMS_Traction_energy", "42"},
      {"ETH_EMS_Catenary_voltage", "200"},
      {"ETH_EMS_GPS_quality_flag", "1"},
      {"ETH_EMS_Time_quality_flag", "2"},
      {"ETH_EMS_Time_requested_CEBD", "4294967295"},
      {"ETH_EMS_Active_energy_used", "123456"},
      {"ETH_EMS_Active_energy_generated", "12345"},
      {"ETH_EMS_Internal_clock", "true"},
      {"ETH_EMS_Internal_power_supplies", "false"},
      {"ETH_EMS_Internal_supercapacitor", "false"},
      {"ETH_EMS_MSAV_Communication", "true"},
      {"ETH_EMS_Electronic_status", "true"},
      {"ETH_EMS_GPS_Ready", "false"},
      {"ETH_EMS_GPS_NorthSouth", "true"},
      {"ETH_EMS_GPS_EastWest", "true"},
  };
  std::string properties;
  for (const auto& [name, value] : expected) {
    if (!properties.empty()) properties += ",";
    properties += PropertyJSON(name, value);
  }
  EXPECT_EQ(HandleToJSON(kPD0C), DocumentJSON("94-85", true, properties));
}

TEST(PD0CProperties, StatusAndGPSBitsMapToTheirFlags) {
  struct Case {
    std::uint8_t status, gps;
    const char* flags;  // clock, power, supercap, MSAV, electronic, GPS ready, N/S, E/W
  };
  const Case cases[] = {{0x91, 0x00, "TFFTTFFF"}, {0x68, 0xf8, "FFFFFFFF"},
                        {0x17, 0x07, "TTTTFTTT"}, {0x80, 0xfe, "FFFFTFTT"},
                        {0xff, 0x01, "TTTTTTFF"}, {0x02, 0x04, "FTFFFFFT"}};
  const char* names[] = {"ETH_EMS_Internal_clock",          "ETH_EMS_Internal_power_supplies",
                         "ETH_EMS_Internal_supercapacitor", "ETH_EMS_MSAV_Communication",
                         "ETH_EMS_Electronic_status",       "ETH_EMS_GPS_Ready",
                         "ETH_EMS_GPS_NorthSouth",          "ETH_EMS_GPS_EastWest"};
  for (const auto& c : cases) {
    Datagram d = kPD0C;
    d[34] = c.status;
    d[67] = c.gps;
    const auto values = ValuesOf(d);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(values.at(names[i]), c.flags[i] == 'T' ? "true" : "false")
          << names[i] << " status " << int(c.status) << " gps " << int(c.gps);
    }
  }
}

TEST(PD0CProperties, NumbersAreRawBigEndianWithTheirSignedness) {
  Datagram d = kPD0C;
  d[3] = d[4] = d[5] = d[6] = 0xff;            // signed seconds
  d[30] = 0x00, d[31] = 0x01;                  // PD_Rx 1: low byte last
  d[32] = 0xff, d[33] = 0xff;                  // PD_Tx
  d[45] = 0x80, d[46] = d[47] = d[48] = 0x00;  // unsigned 32-bit
  d[49] = 0x00, d[50] = 0x00, d[51] = 0x01, d[52] = 0x02;
  d[35] = d[37] = d[38] = d[39] = d[40] = 0xff;
  const auto values = ValuesOf(d);
  EXPECT_EQ(values.at("ETH_EMS_Timestamp"), "-1");
  EXPECT_EQ(values.at("ETH_EMS_PD_Rx"), "1");
  EXPECT_EQ(values.at("ETH_EMS_PD_Tx"), "65535");
  EXPECT_EQ(values.at("ETH_EMS_Active_energy_used"), "2147483648");
  EXPECT_EQ(values.at("ETH_EMS_Active_energy_generated"), "258");
  for (const char* name :
       {"ETH_EMS_Energy_measure_quality", "ETH_EMS_Traction_energy", "ETH_EMS_Catenary_voltage",
        "ETH_EMS_GPS_quality_flag", "ETH_EMS_Time_quality_flag"}) {
    EXPECT_EQ(values.at(name), "255") << name;
  }
}

TEST_F(PD0CHandlerTest, UnusedBytesChangeNothing) {
  Datagram d = kPD0C;
  for (std::size_t i = 0; i <= 68; ++i) {
    const bool unused = i <= 2 || (i >= 7 && i <= 11) || (i >= 13 && i <= 29) || i == 36 ||
                        (i >= 53 && i <= 66) || i == 68;
    if (unused) d[i] = static_cast<std::uint8_t>(~d[i]);
  }
  d.push_back(0x42);  // a 70th byte is ignored too
  EXPECT_EQ(HandleToJSON(d), HandleToJSON(kPD0C));
}

TEST_F(PD0CHandlerTest, ShortDatagramFailsWithoutDocumentAndCountsNok) {
  logging::LogCapture logs(logging::Level::kInfo);
  const auto nok = RateValue("FromRS_DHS", "pd0c_received_nok");
  const Status status = handler_->Handle(Bytes(kPD0C.data(), 68));
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().Is(kErrParseMessage));
  EXPECT_EQ(queue_.size(), 0u);
  EXPECT_EQ(RateValue("FromRS_DHS", "pd0c_received_nok"), nok + 1);
  ASSERT_EQ(logs.Records().size(), 1u);
  EXPECT_EQ(logs.Records()[0].FieldValue("error"), "unexpected end of datagram: 68 of 69 bytes");
}

TEST_F(PD0CHandlerTest, DecodedDatagramCountsOkOnce) {
  const auto ok = RateValue("FromRS_DHS", "pd0c_received_ok");
  HandleToJSON(kPD0C);
  EXPECT_EQ(RateValue("FromRS_DHS", "pd0c_received_ok"), ok + 1);
}

TEST(PD0CTimeoutHandler, QueuesTheOfflineDocumentUncounted) {
  dst::DeviceStatusQueue queue(dst::kDeviceStatusQueueCapacity);
  auto offline = NewReceivePD0CTimeoutHandler(queue, "94-85", std::stop_token{}, FixedClock());
  const auto nok = RateValue("FromRS_DHS", "received_nok");
  offline->Handle();
  auto doc = queue.Pop(std::stop_token{});
  ASSERT_TRUE(doc.has_value());
  // One device, unavailable, with a present and empty property list.
  EXPECT_EQ(*doc, DocumentJSON("94-85", false, ""));
  EXPECT_EQ(*doc,
            dst::ToJSON(OfflineDeviceStatus("94-85", dst::ToStatusTimestamp(FixedClock()()))));
  EXPECT_EQ(RateValue("FromRS_DHS", "received_nok"), nok);
}

TEST(PD0CTimeoutHandler, StampsEachDocumentWhenItIsBuilt) {
  dst::DeviceStatusQueue queue(dst::kDeviceStatusQueueCapacity);
  auto now = kNow;
  auto offline = NewReceivePD0CTimeoutHandler(queue, "1", std::stop_token{}, [&] { return now; });
  offline->Handle();
  now += std::chrono::seconds(10);
  offline->Handle();
  EXPECT_NE(queue.Pop(std::stop_token{})->find(fmt::format(R"("timeOfGeneration":"{}")", kStamp)),
            std::string::npos);
  EXPECT_NE(queue.Pop(std::stop_token{})->find(R"("timeOfGeneration":"2025-05-09T11:11:11.123Z")"),
            std::string::npos);
}

TEST(PD0CTimeoutHandler, StopReleasesAWaitOnAFullQueue) {
  dst::DeviceStatusQueue full(1);
  ASSERT_TRUE(full.TryPush("waiting"));
  std::stop_source stop;
  auto offline = NewReceivePD0CTimeoutHandler(full, "1", stop.get_token(), FixedClock());
  std::thread worker([&] { offline->Handle(); });
  stop.request_stop();
  worker.join();
  EXPECT_EQ(full.size(), 1u);
}

}  // namespace
}  // namespace korvane::dhs::v1
