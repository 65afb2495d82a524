#include "dhs/v2/trdp_receiver.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "chainmonitoring/chainmonitoring.hpp"
#include "dhs/v2/fdu_blocks.hpp"
#include "dhs/v2/frames.hpp"
#include "logging/testing.hpp"

namespace korvane::dhs::v2 {
namespace {

using namespace std::chrono;
using devicestatus::DeviceProperty;
using devicestatus::DeviceStatus;
using devicestatus::DeviceStatusQueue;
using logging::Level;

const system_clock::time_point kNow = time_point_cast<system_clock::duration>(
    sys_days{year{2025} / 5 / 9} + 11h + 11min + 1s + 123456789ns);
constexpr std::string_view kStamp = "2025-05-09T11:11:01.123Z";
constexpr std::string_view kRSU = "94-85-4711";

std::uint64_t counted(std::string_view result) {
  auto rate = chainmonitoring::Rate("FromRS_DHS", fmt::format("dhs_trdp_received_{}", result));
  return rate ? rate->GetValue() : 0;
}

// How often a piece of work counted "ok" and "nok".
struct Counts {
  std::uint64_t ok = counted("ok");
  std::uint64_t nok = counted("nok");
  std::uint64_t okSince() const { return counted("ok") - ok; }
  std::uint64_t nokSince() const { return counted("nok") - nok; }
};

std::vector<std::uint8_t> repeat(std::size_t n, std::uint8_t byte) {
  return std::vector<std::uint8_t>(n, byte);
}

// A diagnostic block whose five status flags and voltage flag do not all agree.
DiagnosticBlock mixedBlock() {
  DiagnosticBlock b = sampleDiagnosticBlock();
  b.DHSID = dhsIdentifier("DHS-0042");
  b.DHSStatusWord = {0xFF, 0xFF, 0x40, 0x01};  // MSAV and power supplies only
  b.Channel = 0x01;                            // channel A
  b.ChannelAStatus = {0x00, 0x10};             // second byte does not count
  b.ChannelBStatus = {0x10, 0x00};
  b.Timestamp = 0xFFFFFFFF;
  return b;
}

std::string property(std::string_view name, std::string_view value) {
  return fmt::format(
      R"({{"propertyName":"{}","propertyIsAvailable":true,"propertyValue":"{}","timeOfMeasurement":"{}"}})",
      name, value, kStamp);
}

std::string document(std::string_view properties) {
  return fmt::format(
      R"({{"ZRT-Header":{{"rollingStockNumber":"{}","timeOfGeneration":"{}"}},)"
      R"("Device":[{{"deviceIdentification":"DHS","deviceIsAvailable":true,"DeviceProperty":{}}}]}})",
      kRSU, kStamp, properties);
}

std::vector<std::string> values(const std::vector<DeviceProperty>& props) {
  std::vector<std::string> out;
  for (const auto& p : props) out.push_back(p.Value);
  return out;
}

class TRDPReceiverTest : public ::testing::Test {
 protected:
  DatagramQueue incoming{0};
  DeviceStatusQueue outgoing{devicestatus::kDeviceStatusQueueCapacity};
  std::unique_ptr<TRDPReceiver> receiver =
      NewTRDPReceiver(incoming, outgoing, std::string(kRSU), [] { return kNow; });
};

TEST_F(TRDPReceiverTest, HeaderDiagnosticAndGPSGiveTheFullDocument) {
  const Datagram d = TRDPDatagramBuilder().diagnostic(mixedBlock()).gps(sampleGPSBlock()).build();
  const Counts counts;
  auto status = receiver->handleMessage(d);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(devicestatus::ToJSON(*status),
            document("[" + property("ETH_EMS_Timestamp", "4294967295") + "," +
                     property("ETH_EMS_Identifier", "DHS-0042") + "," +
                     property("ETH_EMS_Software_version", "2.13") + "," +
                     property("ETH_EMS_Energy_data_id", "123456") + "," +
                     property("ETH_EMS_Instantaneous_active_energy_used", "987654") + "," +
                     property("ETH_EMS_Instantaneous_active_energy_generated", "12345") + "," +
                     property("ETH_EMS_Energy_measure_quality", "1") + "," +
                     property("ETH_EMS_Catenary_line", "2") + "," +
                     property("ETH_EMS_Last_CEBD_id", "4711") + "," +
                     property("ETH_EMS_CEBD_Timestamp", "1746789000") + "," +
                     property("ETH_EMS_Active_energy_used", "321") + "," +
                     property("ETH_EMS_Active_energy_generated", "12") + "," +
                     property("ETH_EMS_Location_quality_flag", "3") + "," +
                     property("ETH_EMS_Time_quality_flag", "4") + "," +
                     property("ETH_EMS_Internal_power_supplies", "true") + "," +
                     property("ETH_EMS_Electronic_status", "true") + "," +
                     property("ETH_EMS_Internal_clock", "false") + "," +
                     property("ETH_EMS_MSAV_Communication", "true") + "," +
                     property("ETH_EMS_NTP_server_link", "false") + "," +
                     property("ETH_EMS_Catenary_voltage", "false") + "," +
                     property("ETH_EMS_Traction_voltage", "false") + "]"));
  EXPECT_EQ(counts.okSince(), 1u);
  EXPECT_EQ(counts.nokSince(), 0u);
}

TEST_F(TRDPReceiverTest, DatagramsWithoutDiagnosticBlocksGiveANullPropertyList) {
  for (const Datagram& d :
       {TRDPDatagramBuilder().build(), TRDPDatagramBuilder().gps(sampleGPSBlock()).build(),
        TRDPDatagramBuilder().gps(sampleGPSBlock()).gps(GPSBlock{}).build()}) {
    const Counts counts;
    auto status = receiver->handleMessage(d);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(devicestatus::ToJSON(*status), document("null")) << d.size();
    EXPECT_EQ(counts.okSince(), 1u);
  }
}

TEST_F(TRDPReceiverTest, PropertiesOfSeveralDiagnosticBlocksFollowInDatagramOrder) {
  DiagnosticBlock second = sampleDiagnosticBlock();
  second.Timestamp = 7;
  const Datagram d = TRDPDatagramBuilder()
                         .diagnostic(mixedBlock())
                         .gps(sampleGPSBlock())
                         .diagnostic(second)
                         .build();
  auto status = receiver->handleMessage(d);
  ASSERT_TRUE(status);
  const std::string stamp(kStamp);
  auto expected = values(diagnosticProperties(mixedBlock(), stamp));
  const auto more = values(diagnosticProperties(second, stamp));
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(values(*status->Devices.at(0).Properties), expected);
}

TEST_F(TRDPReceiverTest, HeaderFieldsOtherThanTheDatasetLengthChangeNothing) {
  logging::LogCapture logs(Level::debug);
  TRDPMessageHeader odd;
  odd.SequenceCounter = 0xFFFFFFFF;
  odd.ProtocolVersion = {0x7F, 0xEE};
  odd.MsgType = 0x4D72;
  odd.ComID = 1;
  odd.EtbTopoCnt = odd.OpTrnTopoCnt = 0xDEADBEEF;
  odd.Reserved = {1, 2, 3, 4};
  odd.ReplyComID = odd.ReplyIPAddress = 0xC0A80001;
  Datagram d = TRDPDatagramBuilder(odd).diagnostic(mixedBlock()).datasetLength(9999).build();
  d[36] ^= 0xFF;  // a check sequence that does not match

  auto status = receiver->handleMessage(d);
  ASSERT_TRUE(status);
  auto plain = receiver->handleMessage(TRDPDatagramBuilder().diagnostic(mixedBlock()).build());
  EXPECT_EQ(devicestatus::ToJSON(*status), devicestatus::ToJSON(*plain));
  EXPECT_TRUE(logs.contains(Level::debug, "dhs trdp data frame of size '9999' received"));
  EXPECT_TRUE(logs.contains(Level::debug, "dhs trdp data frame of size '128' received"));
}

TEST_F(TRDPReceiverTest, LogsTheWalkAtDebugLevel) {
  logging::LogCapture logs(Level::trace);
  const Datagram d = TRDPDatagramBuilder().diagnostic(mixedBlock()).gps(sampleGPSBlock()).build();
  ASSERT_TRUE(receiver->handleMessage(d));
  std::vector<std::string> messages;
  for (const auto& r : logs.records()) {
    if (r.file.find("dhs/v2/") == std::string::npos) continue;  // counting logs its first use
    EXPECT_EQ(r.level, Level::debug) << r.message;
    messages.push_back(r.message.substr(0, r.message.find('{')));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "dhs trdp data frame of size '172' received",
                          "received fduHeader: ",
                          "received diagnosticData: ",
                          "received fduHeader: ",
                          "received gpsData: ",
                          "reached end of trdp dataframe",
                      }));
}

struct FailureCase {
  std::string name;
  Datagram datagram;
  std::string error;        // the error handleMessage ends with
  bool unsupported;         // wraps errUnsupportedFDUData
  std::string logged;       // error line of handleMessage itself, or empty
  std::string loggedError;  // that line's error field
};

std::vector<FailureCase> failureCases() {
  const auto gps = encode(sampleGPSBlock());
  const auto diag = encode(mixedBlock());
  const Bytes gpsCut = Bytes(gps).first(35);
  const Bytes diagCut = Bytes(diag).first(119);
  const Datagram full = TRDPDatagramBuilder().build();
  const std::vector<std::uint8_t> stray(7, 0x01);
  return {
      {"empty",
       {},
       "failed to parse trdp header",
       false,
       "failed to decode trdp message header record",
       "end of data"},
      {"39 bytes", Datagram(full.begin(), full.begin() + 39), "failed to parse trdp header", false,
       "failed to decode trdp message header record", "unexpected end of data"},
      {"1 stray byte", TRDPDatagramBuilder().raw(Bytes(stray).first(1)).build(),
       "unexpected end of data", false, "failed to read fdu header", "unexpected end of data"},
      {"7 stray bytes after a frame",
       TRDPDatagramBuilder().diagnostic(mixedBlock()).raw(stray).build(), "unexpected end of data",
       false, "failed to read fdu header", "unexpected end of data"},
      {"gps block cut short", TRDPDatagramBuilder().frame(36, gpsCut).build(),
       "failed to read fdu gps block: unexpected end of data", false, "", ""},
      {"gps block missing", TRDPDatagramBuilder().frame(36, {}).build(),
       "failed to read fdu gps block: end of data", false, "", ""},
      {"diagnostic block cut short",
       TRDPDatagramBuilder().gps(sampleGPSBlock()).frame(120, diagCut).build(),
       "failed to read fdu diagnostic block: unexpected end of data", false, "", ""},
      {"unsupported after a good block",
       TRDPDatagramBuilder().diagnostic(mixedBlock()).frame(64, repeat(64, 0)).build(),
       "unsupported FDU data: fdu frame length 64", true, "", ""},
      {"length 0", TRDPDatagramBuilder().frame(0, {}).build(),
       "unsupported FDU data: fdu frame length 0", true, "", ""},
      {"huge length", TRDPDatagramBuilder().frame(0xFFFF, repeat(10, 0)).build(),
       "unsupported FDU data: fdu frame length 65535", true, "", ""},
      {"one more than a diagnostic block", TRDPDatagramBuilder().frame(121, repeat(121, 0)).build(),
       "unsupported FDU data: fdu frame length 121", true, "", ""},
      {"one less than a gps block", TRDPDatagramBuilder().frame(35, repeat(35, 0)).build(),
       "unsupported FDU data: fdu frame length 35", true, "", ""},
  };
}

TEST_F(TRDPReceiverTest, EveryFailureDropsTheDatagramAndCountsNok) {
  for (const auto& c : failureCases()) {
    SCOPED_TRACE(c.name);
    logging::LogCapture logs(Level::info);
    const Counts counts;
    auto status = receiver->handleMessage(c.datagram);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), c.error);
    EXPECT_EQ(status.error().is(errUnsupportedFDUData), c.unsupported);
    EXPECT_EQ(counts.nokSince(), 1u);
    EXPECT_EQ(counts.okSince(), 0u);

    const auto records = logs.records();
    if (c.logged.empty()) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, Level::error);
      EXPECT_EQ(records[0].message, c.logged);
      EXPECT_EQ(records[0].field("error"), c.loggedError);
    }
  }
}

TEST_F(TRDPReceiverTest, ShortHeaderErrorDoesNotWrapTheReadError) {
  auto status = receiver->handleMessage(Datagram(39));
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(errParseTRDPHeader));
  EXPECT_FALSE(status.error().is(ErrUnexpectedEndOfData));
}

TEST_F(TRDPReceiverTest, BlockErrorsWrapTheReadError) {
  auto status = receiver->handleMessage(TRDPDatagramBuilder().frame(120, repeat(5, 0)).build());
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(ErrUnexpectedEndOfData));
}

TEST_F(TRDPReceiverTest, ManyFramesInOneDatagramAreWalkedToTheEnd) {
  TRDPDatagramBuilder gpsOnly;
  for (int i = 0; i < 3000; ++i) gpsOnly.gps(sampleGPSBlock());
  const Datagram manyGPS = gpsOnly.build();
  auto status = receiver->handleMessage(manyGPS);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->Devices.at(0).Properties.has_value());

  Datagram oneTooMany = manyGPS;
  oneTooMany.push_back(0);
  EXPECT_FALSE(receiver->handleMessage(oneTooMany));

  TRDPDatagramBuilder diagnostics;
  for (int i = 0; i < 500; ++i) diagnostics.diagnostic(mixedBlock());
  auto many = receiver->handleMessage(diagnostics.build());
  ASSERT_TRUE(many);
  const auto& props = *many->Devices.at(0).Properties;
  ASSERT_EQ(props.size(), 500u * kDiagnosticPropertyCount);
  EXPECT_EQ(props.back().Name, "ETH_EMS_Traction_voltage");

  // Thousands of empty frames stop at the first one.
  TRDPDatagramBuilder tiny;
  for (int i = 0; i < 5000; ++i) tiny.frame(0, {});
  auto dropped = receiver->handleMessage(tiny.build());
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().text(), "unsupported FDU data: fdu frame length 0");
}

// Datagrams assembled from random frames, some of them bad, with the outcome known in advance;
// then datagrams of random bytes, which must only never crash or read past their end.
TEST_F(TRDPReceiverTest, RandomDatagramsGetTheOutcomeTheirFramesCallFor) {
  logging::LogCapture logs(Level::trace);
  std::mt19937 rng(20250509);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto randomBytes = [&](std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(uniform(0, 255));
    return b;
  };
  const std::string stamp(kStamp);
  const Counts counts;
  int handled = 0;
  int good = 0;

  for (int i = 0; i < 1500; ++i, ++handled) {
    const auto headerBytes = randomBytes(TRDPMessageHeader::kSize);
    TRDPDatagramBuilder builder(
        decodeTRDPMessageHeader(std::span<const std::uint8_t, 40>(headerBytes.data(), 40)));
    builder.datasetLength(static_cast<std::uint32_t>(rng()));
    std::vector<std::string> expected;
    enum class Outcome { ok, unsupported, failed } outcome = Outcome::ok;

    const int frames = uniform(0, 6);
    for (int f = 0; f < frames && outcome != Outcome::failed; ++f) {
      const int kind = uniform(0, 9);
      if (kind <= 3) {
        const auto bytes = randomBytes(DiagnosticBlock::kSize);
        const DiagnosticBlock block =
            decodeDiagnosticBlock(std::span<const std::uint8_t, 120>(bytes.data(), 120));
        builder.diagnostic(block);
        const auto v = values(diagnosticProperties(block, stamp));
        expected.insert(expected.end(), v.begin(), v.end());
      } else if (kind <= 6) {
        builder.frame(GPSBlock::kSize, randomBytes(GPSBlock::kSize));
      } else if (kind == 7) {
        std::uint16_t length;
        do {
          length = static_cast<std::uint16_t>(uniform(0, 0xFFFF));
        } while (length == 36 || length == 120);
        builder.frame(length, randomBytes(std::min<std::size_t>(length, uniform(0, 200))));
        if (outcome == Outcome::ok) outcome = Outcome::unsupported;
      } else if (kind == 8) {
        const std::size_t size = uniform(0, 1) ? DiagnosticBlock::kSize : GPSBlock::kSize;
        builder.frame(static_cast<std::uint16_t>(size), randomBytes(uniform(0, int(size) - 1)));
        if (outcome == Outcome::ok) outcome = Outcome::failed;
      } else {
        builder.raw(randomBytes(uniform(1, 7)));
        if (outcome == Outcome::ok) outcome = Outcome::failed;
      }
    }

    auto status = receiver->handleMessage(builder.build());
    switch (outcome) {
      case Outcome::ok: {
        ASSERT_TRUE(status) << i << ": " << status.error().text();
        const auto& props = status->Devices.at(0).Properties;
        ASSERT_EQ(props.has_value(), !expected.empty()) << i;
        if (props) {
          ASSERT_EQ(values(*props), expected) << i;
        }
        ++good;
        break;
      }
      case Outcome::unsupported:
        ASSERT_FALSE(status) << i;
        ASSERT_TRUE(status.error().is(errUnsupportedFDUData)) << i << ": " << status.error().text();
        break;
      case Outcome::failed:
        ASSERT_FALSE(status) << i;
        ASSERT_FALSE(status.error().is(errUnsupportedFDUData))
            << i << ": " << status.error().text();
        break;
    }
  }

  for (int i = 0; i < 3000; ++i, ++handled) {
    auto bytes = randomBytes(uniform(0, 400));
    auto status = receiver->handleMessage(bytes);
    if (status) {
      ++good;
      const auto& props = status->Devices.at(0).Properties;
      ASSERT_EQ(props ? props->size() % kDiagnosticPropertyCount : 0u, 0u);
    }
  }

  EXPECT_EQ(counts.okSince(), std::uint64_t(good));
  EXPECT_EQ(counts.nokSince(), std::uint64_t(handled - good));
}

// The worker loop: datagrams in through the hand-over, documents out, until stop.
class TRDPReceiverLoopTest : public TRDPReceiverTest {
 protected:
  void SetUp() override { receiver->Start(stop.get_token(), wg); }
  void TearDown() override {
    stop.request_stop();
    wg.wait();
  }

  void send(const Datagram& d) { ASSERT_TRUE(incoming.push(d, stop.get_token())); }
  std::optional<DeviceStatus> receive() {
    auto r = outgoing.pop_until(steady_clock::now() + 10s, stop.get_token());
    return std::move(r.item);
  }

  std::stop_source stop;
  WaitGroup wg;
};

TEST_F(TRDPReceiverLoopTest, QueuesOneDocumentPerGoodDatagram) {
  send(TRDPDatagramBuilder().diagnostic(mixedBlock()).build());
  send(TRDPDatagramBuilder().gps(sampleGPSBlock()).build());
  auto first = receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Devices.at(0).Properties->size(), kDiagnosticPropertyCount);
  auto second = receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(devicestatus::ToJSON(*second), document("null"));
}

TEST_F(TRDPReceiverLoopTest, BadDatagramsAreLoggedAndSkipped) {
  logging::LogCapture logs(Level::debug);
  const Datagram good = TRDPDatagramBuilder().diagnostic(mixedBlock()).build();
  for (const auto& c : failureCases()) {
    SCOPED_TRACE(c.name);
    const std::size_t before = logs.records().size();
    send(c.datagram);
    // The receiver takes the next datagram only once it is done with the bad one.
    send(good);
    auto doc = receive();
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Devices.at(0).Properties->size(), kDiagnosticPropertyCount);

    const auto records = logs.records();
    int ignored = 0;
    int failed = 0;
    for (std::size_t i = before; i < records.size(); ++i) {
      const auto& r = records[i];
      if (r.message == "ignoring unsupported fdu frame") {
        ++ignored;
        EXPECT_EQ(r.level, Level::debug);
        EXPECT_EQ(r.field("error"), c.error);
      }
      if (r.message == "failed to handle trdp dhs dataframe") {
        ++failed;
        EXPECT_EQ(r.level, Level::error);
        EXPECT_EQ(r.field("error"), c.error);
      }
      if (c.unsupported) {
        EXPECT_NE(r.level, Level::error) << r.message;
      }
    }
    EXPECT_EQ(ignored, c.unsupported ? 1 : 0);
    EXPECT_EQ(failed, c.unsupported ? 0 : 1);
  }
}

TEST_F(TRDPReceiverLoopTest, EndsOnStopAndSaysSo) {
  logging::LogCapture logs(Level::info);
  stop.request_stop();
  wg.wait();
  EXPECT_TRUE(logs.contains(Level::info, "trdp receiver shutdown"));
}

TEST_F(TRDPReceiverLoopTest, StopEndsAWaitOnAFullStatusQueue) {
  logging::LogCapture logs(Level::info);
  const Datagram good = TRDPDatagramBuilder().build();
  for (std::size_t i = 0; i < devicestatus::kDeviceStatusQueueCapacity + 1; ++i) send(good);
  stop.request_stop();
  wg.wait();
  EXPECT_EQ(outgoing.size(), devicestatus::kDeviceStatusQueueCapacity);
  EXPECT_TRUE(logs.contains(Level::info, "trdp receiver shutdown"));
}

}  // namespace
}  // namespace korvane::dhs::v2
