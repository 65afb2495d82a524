/*
 * Tests the receiver that turns one TRDP datagram into one device status document, at three
 * depths. The first group calls HandleMessage directly and checks the returned record, the error,
 * the log lines and the ok and nok counters. The loop tests put the receiver behind a real UDP
 * listener and read documents from the queue, covering order, log throttling and stopping. The
 * last test calls Receive with a scripted output to see which hand-off results end the loop.
 * FailureCases is shared by the first two groups, so each bad datagram is checked both alone and
 * in the running loop.
 */
#include "dhs/v2/trdp_receiver.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chainmonitoring/chainmonitoring.hpp"
#include "devicestatus/device_status.hpp"
#include "dhs/v2/fdu_blocks.hpp"
#include "dhs/v2/frames.hpp"
#include "dhs/v2/testing.hpp"
#include "logging/testing.hpp"
#include "support/loopback.hpp"
#include "udp/udp_listener.hpp"
#include "v2_test_support.hpp"

namespace korvane::dhs::v2 {
namespace {

using testing::kStamp;
using testing::Values;
using namespace std::chrono;
using devicestatus::DeviceProperty;
using devicestatus::DeviceStatus;
using devicestatus::DeviceStatusQueue;
using logging::Level;

// The sum is in nanoseconds while the system clock may tick more coarsely, so the cast is needed
// to compile everywhere. Expected documents carry kStamp where the receiver uses this clock, so
// the two must stand for the same moment.
const system_clock::time_point kNow = time_point_cast<system_clock::duration>(
    sys_days{year{2025} / 5 / 9} + 11h + 11min + 1s + 123456789ns);
constexpr std::string_view kRSU = "94-85-4711";

// Gives 0 when the rate cannot be had, so a test can ask for it at any time.
std::uint64_t Counted(std::string_view result) {
  auto rate = chainmonitoring::Rate("FromRS_DHS", fmt::format("dhs_trdp_received_{}", result));
  return rate ? rate->GetValue() : 0;
}

// How often a piece of work counted "ok" and "nok".
struct Counts {
  // Both starting values are read on construction, so a Counts has to be created before the work
  // it measures. Comparing differences keeps the tests independent of what was counted earlier.
  std::uint64_t ok = Counted("ok");
  std::uint64_t nok = Counted("nok");
  std::uint64_t OkSince() const { return Counted("ok") - ok; }
  std::uint64_t NokSince() const { return Counted("nok") - nok; }
};

std::vector<std::uint8_t> Repeat(std::size_t n, std::uint8_t byte) {
  return std::vector<std::uint8_t>(n, byte);
}

// A diagnostic block whose five status flags and voltage flag do not all agree.
DiagnosticBlock MixedBlock() {
  DiagnosticBlock b = SampleDiagnosticBlock();
  b.dhsid = DHSIdentifier("DHS-0042");
  b.dhs_status_word = {0xFF, 0xFF, 0x40, 0x01};  // MSAV and power supplies only
  b.channel = 0x01;                              // channel A
  b.channel_a_status = {0x00, 0x10};             // second byte does not count
  // Channel B has the voltage bit but is not the chosen one, so both voltage flags must come out
  // false.
  b.channel_b_status = {0x10, 0x00};
  // The largest value, which must appear in the document as 4294967295.
  b.timestamp = 0xFFFFFFFF;
  return b;
}

std::string Property(std::string_view name, std::string_view value) {
  // Doubled braces are how fmt writes a single one. Name and value are inserted without JSON
  // escaping, so this suits just the plain texts used here.
  return fmt::format(
      R"({{"propertyName":"{}","propertyIsAvailable":true,"propertyValue":"{}","timeOfMeasurement":"{}"}})",
      name, value, kStamp);
}

// Takes the property list as finished JSON, either a bracketed list or the word null, and puts the
// same stamp and stock number around it that the fixture's receiver uses.
std::string Document(std::string_view properties) {
  return fmt::format(
      R"({{"ZRT-Header":{{"rollingStockNumber":"{}","timeOfGeneration":"{}"}},)"
      R"("Device":[{{"deviceIdentification":"DHS","deviceIsAvailable":true,"DeviceProperty":{}}}]}})",
      kRSU, kStamp, properties);
}

class TRDPReceiverTest : public ::testing::Test {
 protected:
  DeviceStatusQueue outgoing_{devicestatus::kDeviceStatusQueueCapacity};
  std::stop_source stop_;
  // The receiver delivers into outgoing_, so it is declared after the queue and destroyed before
  // it.
  std::unique_ptr<TRDPReceiver> receiver_ = std::make_unique<TRDPReceiver>(
      outgoing_, std::string(kRSU), stop_.get_token(), [] { return kNow; });
};

TEST_F(TRDPReceiverTest, HeaderDiagnosticAndGPSGiveTheFullDocument) {
  const Datagram d = TRDPDatagramBuilder().Diagnostic(MixedBlock()).GPS(SampleGPSBlock()).Build();
  const Counts counts;
  auto status = HandleMessage(*receiver_, d);
  ASSERT_TRUE(status) << status.error().Text();
  // The whole text is compared, so a change in key order or spacing fails this test as well as a
  // wrong value.
  EXPECT_EQ(devicestatus::ToJSON(*status),
            Document("[" + Property("ETH_EMS_Timestamp", "4294967295") + "," +
                     Property("ETH_EMS_Identifier", "DHS-0042") + "," +
                     Property("ETH_EMS_Software_version", "2.13") + "," +
                     Property("ETH_EMS_Energy_data_id", "123456") + "," +
                     Property("ETH_EMS_Instantaneous_active_energy_used", "987654") + "," +
                     Property("ETH_EMS_Instantaneous_active_energy_generated", "12345") + "," +
                     Property("ETH_EMS_Energy_measure_quality", "1") + "," +
                     Property("ETH_EMS_Catenary_line", "2") + "," +
                     Property("ETH_EMS_Last_CEBD_id", "4711") + "," +
                     Property("ETH_EMS_CEBD_Timestamp", "1746789000") + "," +
                     Property("ETH_EMS_Active_energy_used", "321") + "," +
                     Property("ETH_EMS_Active_energy_generated", "12") + "," +
                     Property("ETH_EMS_Location_quality_flag", "3") + "," +
                     Property("ETH_EMS_Time_quality_flag", "4") + "," +
                     Property("ETH_EMS_Internal_power_supplies", "true") + "," +
                     Property("ETH_EMS_Electronic_status", "true") + "," +
                     Property("ETH_EMS_Internal_clock", "false") + "," +
                     Property("ETH_EMS_MSAV_Communication", "true") + "," +
                     Property("ETH_EMS_NTP_server_link", "false") + "," +
                     Property("ETH_EMS_Catenary_voltage", "false") + "," +
                     Property("ETH_EMS_Traction_voltage", "false") + "]"));
  EXPECT_EQ(counts.OkSince(), 1u);
  EXPECT_EQ(counts.NokSince(), 0u);
}

TEST_F(TRDPReceiverTest, DatagramsWithoutDiagnosticBlocksGiveANullPropertyList) {
  // No frames, one GPS frame and two GPS frames: a GPS block is read and checked but adds no
  // property. The list is then null in the JSON and not an empty array.
  for (const Datagram& d :
       {TRDPDatagramBuilder().Build(), TRDPDatagramBuilder().GPS(SampleGPSBlock()).Build(),
        TRDPDatagramBuilder().GPS(SampleGPSBlock()).GPS(GPSBlock{}).Build()}) {
    const Counts counts;
    auto status = HandleMessage(*receiver_, d);
    ASSERT_TRUE(status) << status.error().Text();
    EXPECT_EQ(devicestatus::ToJSON(*status), Document("null")) << d.size();
    EXPECT_EQ(counts.OkSince(), 1u);
  }
}

TEST_F(TRDPReceiverTest, PropertiesOfSeveralDiagnosticBlocksFollowInDatagramOrder) {
  DiagnosticBlock second = SampleDiagnosticBlock();
  second.timestamp = 7;
  const Datagram d = TRDPDatagramBuilder()
                         .Diagnostic(MixedBlock())
                         .GPS(SampleGPSBlock())
                         .Diagnostic(second)
                         .Build();
  auto status = HandleMessage(*receiver_, d);
  ASSERT_TRUE(status);
  const std::string stamp(kStamp);
  auto expected = Values(DiagnosticProperties(MixedBlock(), stamp));
  const auto more = Values(DiagnosticProperties(second, stamp));
  // The GPS frame between the two blocks leaves no gap, and repeated names are kept and not
  // merged: 21 values of the first block, then 21 of the second.
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(Values(*status->devices.at(0).properties), expected);
}

TEST_F(TRDPReceiverTest, HeaderFieldsOtherThanTheDatasetLengthChangeNothing) {
  logging::LogCapture logs(Level::kDebug);
  TRDPMessageHeader odd;
  odd.sequence_counter = 0xFFFFFFFF;
  odd.protocol_version = {0x7F, 0xEE};
  odd.msg_type = 0x4D72;
  odd.com_id = 1;
  odd.etb_topo_cnt = odd.op_trn_topo_cnt = 0xDEADBEEF;
  odd.reserved = {1, 2, 3, 4};
  odd.reply_com_id = odd.reply_ip_address = 0xC0A80001;
  // The header claims 9999 bytes while 128 follow. The claimed size reaches the log line but does
  // not steer the walk, which goes by the bytes that are there.
  Datagram d = TRDPDatagramBuilder(odd).Diagnostic(MixedBlock()).DatasetLength(9999).Build();
  // Byte 36 is the first of the header's check sequence, and flipping all its bits is sure to
  // change it.
  d[36] ^= 0xFF;  // a check sequence that does not match

  auto status = HandleMessage(*receiver_, d);
  ASSERT_TRUE(status);
  auto plain = HandleMessage(*receiver_, TRDPDatagramBuilder().Diagnostic(MixedBlock()).Build());
  EXPECT_EQ(devicestatus::ToJSON(*status), devicestatus::ToJSON(*plain));
  EXPECT_TRUE(logs.Contains(Level::kDebug, "dhs trdp data frame of size '9999' received"));
  EXPECT_TRUE(logs.Contains(Level::kDebug, "dhs trdp data frame of size '128' received"));
}

TEST_F(TRDPReceiverTest, LogsTheWalkAtDebugLevel) {
  // Captures from trace upwards, so that a line written at another level than debug would be
  // noticed.
  logging::LogCapture logs(Level::kTrace);
  const Datagram d = TRDPDatagramBuilder().Diagnostic(MixedBlock()).GPS(SampleGPSBlock()).Build();
  ASSERT_TRUE(HandleMessage(*receiver_, d));
  std::vector<std::string> messages;
  for (const auto& r : logs.Records()) {
    if (r.file.find("dhs/v2/") == std::string::npos) continue;  // counting logs its first use
    EXPECT_EQ(r.level, Level::kDebug) << r.message;
    // Cuts off the printed record, which starts at the first brace. A message without a brace is
    // kept whole, because substr accepts npos as a length.
    messages.push_back(r.message.substr(0, r.message.find('{')));
  }
  // The 172 bytes are two 8-byte frame headers, a 120-byte block and a 36-byte block.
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
  std::string error;         // the error HandleMessage ends with
  bool unsupported;          // wraps kErrUnsupportedFDUData
  std::string logged;        // error line of HandleMessage itself, or empty
  std::string logged_error;  // that line's error field
};

std::vector<FailureCase> FailureCases() {
  const auto gps = Encode(SampleGPSBlock());
  const auto diag = Encode(MixedBlock());
  // These spans look into the local arrays above, so they serve for building datagrams here and
  // must not be handed out.
  const Bytes gps_cut = Bytes(gps).first(35);
  const Bytes diag_cut = Bytes(diag).first(119);
  const Datagram full = TRDPDatagramBuilder().Build();
  // Seven bytes are the most that can follow a frame without completing another 8-byte FDU header.
  const std::vector<std::uint8_t> stray(7, 0x01);
  // The frame length alone decides whether a frame is supported, before its payload is looked at.
  // Lengths 121 and 35 come with all their bytes and are still refused, and 65535 with just 10
  // bytes gives the unsupported error and not a read error. A supported length with too few bytes
  // gives the read error, with the kind of block named in front.
  return {
      {"empty",
       {},
       "failed to parse trdp header",
       false,
       "failed to decode trdp message header record",
       "end of data"},
      {"39 bytes", Datagram(full.begin(), full.begin() + 39), "failed to parse trdp header", false,
       "failed to decode trdp message header record", "unexpected end of data"},
      {"1 stray byte", TRDPDatagramBuilder().Raw(Bytes(stray).first(1)).Build(),
       "unexpected end of data", false, "failed to read fdu header", "unexpected end of data"},
      {"7 stray bytes after a frame",
       TRDPDatagramBuilder().Diagnostic(MixedBlock()).Raw(stray).Build(), "unexpected end of data",
       false, "failed to read fdu header", "unexpected end of data"},
      {"gps block cut short", TRDPDatagramBuilder().Frame(36, gps_cut).Build(),
       "failed to read fdu gps block: unexpected end of data", false, "", ""},
      {"gps block missing", TRDPDatagramBuilder().Frame(36, {}).Build(),
       "failed to read fdu gps block: end of data", false, "", ""},
      {"diagnostic block cut short",
       TRDPDatagramBuilder().GPS(SampleGPSBlock()).Frame(120, diag_cut).Build(),
       "failed to read fdu diagnostic block: unexpected end of data", false, "", ""},
      {"unsupported after a good block",
       TRDPDatagramBuilder().Diagnostic(MixedBlock()).Frame(64, Repeat(64, 0)).Build(),
       "unsupported FDU data: fdu frame length 64", true, "", ""},
      {"length 0", TRDPDatagramBuilder().Frame(0, {}).Build(),
       "unsupported FDU data: fdu frame length 0", true, "", ""},
      {"huge length", TRDPDatagramBuilder().Frame(0xFFFF, Repeat(10, 0)).Build(),
       "unsupported FDU data: fdu frame length 65535", true, "", ""},
      {"one more than a diagnostic block", TRDPDatagramBuilder().Frame(121, Repeat(121, 0)).Build(),
       "unsupported FDU data: fdu frame length 121", true, "", ""},
      {"one less than a gps block", TRDPDatagramBuilder().Frame(35, Repeat(35, 0)).Build(),
       "unsupported FDU data: fdu frame length 35", true, "", ""},
  };
}

TEST_F(TRDPReceiverTest, EveryFailureDropsTheDatagramAndCountsNok) {
  for (const auto& c : FailureCases()) {
    SCOPED_TRACE(c.name);
    // Starting at info hides the debug lines of the walk, so a case without an error line can
    // expect no records at all. The cases share one receiver, whose repeated messages are held
    // back after five. Each of the two messages occurs twice in the table, which leaves room for
    // three more cases of either.
    logging::LogCapture logs(Level::kInfo);
    const Counts counts;
    auto status = HandleMessage(*receiver_, c.datagram);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), c.error);
    EXPECT_EQ(status.error().Is(kErrUnsupportedFDUData), c.unsupported);
    EXPECT_EQ(counts.NokSince(), 1u);
    // A good block in front of a bad frame does not save the datagram: its properties are dropped
    // and nothing counts as ok.
    EXPECT_EQ(counts.OkSince(), 0u);

    const auto records = logs.Records();
    if (c.logged.empty()) {
      EXPECT_TRUE(records.empty());
    } else {
      // Ends the test when there is no record, since the next lines read the first one.
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, Level::kError);
      EXPECT_EQ(records[0].message, c.logged);
      EXPECT_EQ(records[0].FieldValue("error"), c.logged_error);
    }
  }
}

TEST_F(TRDPReceiverTest, ShortHeaderErrorDoesNotWrapTheReadError) {
  auto status = HandleMessage(*receiver_, Datagram(39));
  ASSERT_FALSE(status);
  // The header error replaces the read error, so a caller can recognise a bad header but cannot
  // ask whether it was cut short. Block errors, tested next, keep the read error inside.
  EXPECT_TRUE(status.error().Is(kErrParseTRDPHeader));
  EXPECT_FALSE(status.error().Is(kErrUnexpectedEndOfData));
}

TEST_F(TRDPReceiverTest, BlockErrorsWrapTheReadError) {
  auto status = HandleMessage(*receiver_, TRDPDatagramBuilder().Frame(120, Repeat(5, 0)).Build());
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is(kErrUnexpectedEndOfData));
}

TEST_F(TRDPReceiverTest, ManyFramesInOneDatagramAreWalkedToTheEnd) {
  TRDPDatagramBuilder gps_only;
  // 3000 frames of 44 bytes come to 132040 bytes with the header. That is more than one UDP
  // datagram can carry, so this can be tested just by calling HandleMessage directly.
  for (int i = 0; i < 3000; ++i) gps_only.GPS(SampleGPSBlock());
  const Datagram many_gps = gps_only.Build();
  auto status = HandleMessage(*receiver_, many_gps);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->devices.at(0).properties.has_value());

  Datagram one_too_many = many_gps;
  // A single byte behind 3000 good frames counts as a cut frame header and loses the whole
  // datagram.
  one_too_many.push_back(0);
  EXPECT_FALSE(HandleMessage(*receiver_, one_too_many));

  TRDPDatagramBuilder diagnostics;
  for (int i = 0; i < 500; ++i) diagnostics.Diagnostic(MixedBlock());
  auto many = HandleMessage(*receiver_, diagnostics.Build());
  ASSERT_TRUE(many);
  const auto& props = *many->devices.at(0).properties;
  // The list must reach its full length before its last element is looked at; 500 blocks of 21
  // make 10500 properties.
  ASSERT_EQ(props.size(), 500u * kDiagnosticPropertyCount);
  EXPECT_EQ(props.back().name, "ETH_EMS_Traction_voltage");

  // Thousands of empty frames stop at the first one.
  TRDPDatagramBuilder tiny;
  for (int i = 0; i < 5000; ++i) tiny.Frame(0, {});
  auto dropped = HandleMessage(*receiver_, tiny.Build());
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().Text(), "unsupported FDU data: fdu frame length 0");
}

// Datagrams assembled from random frames, some of them bad, with the outcome known in advance;
// then datagrams of random bytes, which must only never crash or read past their end.
TEST_F(TRDPReceiverTest, RandomDatagramsGetTheOutcomeTheirFramesCallFor) {
  // Capturing from trace upwards has the debug lines written too, so printing a block is tried
  // with random contents.
  logging::LogCapture logs(Level::kTrace);
  std::mt19937 rng(20250509);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto random_bytes = [&](std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(uniform(0, 255));
    return b;
  };
  const std::string stamp(kStamp);
  // Taken once for both loops, so the totals at the end cover all 4500 datagrams.
  const Counts counts;
  int handled = 0;
  int good = 0;

  for (int i = 0; i < 1500; ++i, ++handled) {
    const auto header_bytes = random_bytes(TRDPMessageHeader::kSize);
    TRDPDatagramBuilder builder(
        DecodeTRDPMessageHeader(std::span<const std::uint8_t, 40>(header_bytes.data(), 40)));
    // A random dataset length on every datagram, which must not affect the outcome expected below.
    builder.DatasetLength(static_cast<std::uint32_t>(rng()));
    std::vector<std::string> expected;
    // The first bad frame decides the outcome, since the receiver gives up there. That is why
    // later kinds set it just while it is still kOk.
    enum class Outcome { kOk, kUnsupported, kFailed } outcome = Outcome::kOk;

    const int frames = uniform(0, 6);
    // Building stops after a cut frame or stray bytes: a further frame would supply the bytes that
    // were left out, and the outcome could no longer be foretold. After an unsupported frame it
    // may go on, because the receiver does not get that far.
    for (int f = 0; f < frames && outcome != Outcome::kFailed; ++f) {
      // Out of ten draws, 0 to 3 give a diagnostic block, 4 to 6 a GPS block, 7 an unsupported
      // length, 8 a block cut short and 9 stray bytes. Good frames are the more frequent, so many
      // datagrams get through several of them.
      const int kind = uniform(0, 9);
      if (kind <= 3) {
        const auto bytes = random_bytes(DiagnosticBlock::kSize);
        const DiagnosticBlock block =
            DecodeDiagnosticBlock(std::span<const std::uint8_t, 120>(bytes.data(), 120));
        builder.Diagnostic(block);
        const auto v = Values(DiagnosticProperties(block, stamp));
        expected.insert(expected.end(), v.begin(), v.end());
      } else if (kind <= 6) {
        builder.Frame(GPSBlock::kSize, random_bytes(GPSBlock::kSize));
      } else if (kind == 7) {
        std::uint16_t length;
        // Draws again on 36 and 120, the two lengths the receiver supports.
        do {
          length = static_cast<std::uint16_t>(uniform(0, 0xFFFF));
        } while (length == 36 || length == 120);
        // The payload may be shorter than the length claims, for instance 150 bytes for a length
        // of 40000. The outcome stays the same, as the length is refused first.
        builder.Frame(length, random_bytes(std::min<std::size_t>(length, uniform(0, 200))));
        if (outcome == Outcome::kOk) outcome = Outcome::kUnsupported;
      } else if (kind == 8) {
        const std::size_t size = uniform(0, 1) ? DiagnosticBlock::kSize : GPSBlock::kSize;
        // At least one byte of the block is left out, and as the loop ends here nothing can follow
        // to fill it.
        builder.Frame(static_cast<std::uint16_t>(size), random_bytes(uniform(0, int(size) - 1)));
        if (outcome == Outcome::kOk) outcome = Outcome::kFailed;
      } else {
        // One to seven bytes are too few for an FDU header.
        builder.Raw(random_bytes(uniform(1, 7)));
        if (outcome == Outcome::kOk) outcome = Outcome::kFailed;
      }
    }

    const Datagram datagram = builder.Build();
    auto status = HandleMessage(*receiver_, datagram);
    // The JSON written straight away is the record's JSON, or the same error.
    std::string written;
    auto rendered =
        RenderTRDPDatagram(datagram, devicestatus::DocumentHeader(kRSU), kStamp, written);
    // Both must succeed or both must fail before either side's value or error may be read.
    ASSERT_EQ(rendered.has_value(), status.has_value()) << i;
    if (status) {
      ASSERT_EQ(written, devicestatus::ToJSON(*status)) << i;
    } else {
      ASSERT_EQ(rendered.error().Text(), status.error().Text()) << i;
    }
    switch (outcome) {
      case Outcome::kOk: {
        // The error text is evaluated just when the assertion fails, which is when status does
        // hold an error.
        ASSERT_TRUE(status) << i << ": " << status.error().Text();
        const auto& props = status->devices.at(0).properties;
        // The list is there exactly when at least one diagnostic block was sent; it is not present
        // and empty.
        ASSERT_EQ(props.has_value(), !expected.empty()) << i;
        if (props) {
          ASSERT_EQ(Values(*props), expected) << i;
        }
        ++good;
        break;
      }
      case Outcome::kUnsupported:
        ASSERT_FALSE(status) << i;
        ASSERT_TRUE(status.error().Is(kErrUnsupportedFDUData))
            << i << ": " << status.error().Text();
        break;
      case Outcome::kFailed:
        ASSERT_FALSE(status) << i;
        // Other failures must not carry the unsupported mark, because the receive loop logs the
        // two kinds differently.
        ASSERT_FALSE(status.error().Is(kErrUnsupportedFDUData))
            << i << ": " << status.error().Text();
        break;
    }
  }

  for (int i = 0; i < 3000; ++i, ++handled) {
    // Up to 400 random bytes, with no outcome known beforehand. Fewer than 40 cannot hold a
    // header, and exactly 40 are a bare header and count as good.
    auto bytes = random_bytes(uniform(0, 400));
    auto status = HandleMessage(*receiver_, bytes);
    if (status) {
      ++good;
      const auto& props = status->devices.at(0).properties;
      // Whatever was accepted must consist of whole blocks, so the number of properties is a
      // multiple of 21, or nothing at all.
      ASSERT_EQ(props ? props->size() % kDiagnosticPropertyCount : 0u, 0u);
    }
  }

  // Each datagram is counted once, as ok or nok. The first 1500 also went through
  // RenderTRDPDatagram, so these totals hold just as long as that function counts nothing.
  EXPECT_EQ(counts.OkSince(), std::uint64_t(good));
  EXPECT_EQ(counts.NokSince(), std::uint64_t(handled - good));
}

// The receiver on a listener's loop: datagrams in over loopback, documents out, until stop.
class TRDPReceiverLoopTest : public TRDPReceiverTest {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, which Send then asks the listener for.
    auto listener = udp::NewUDPListener("127.0.0.1:0", *receiver_, 5s);
    ASSERT_TRUE(listener.has_value());
    listener_ = std::move(*listener);
    listener_->Start(stop_.get_token(), wg_);
  }
  // The loop uses the receiver and the queue of the base fixture, so it must have ended before
  // those are destroyed. Tests that stop the loop themselves come through here a second time
  // without harm.
  void TearDown() override {
    stop_.request_stop();
    wg_.Wait();
  }

  void Send(const Datagram& d) { testsupport::UDPSend(listener_->Port(), d); }
  // Empty after 10 s without a document or once a stop is requested, so a lost datagram fails a
  // test instead of hanging it.
  std::optional<std::string> Receive() {
    auto r = outgoing_.PopUntil(steady_clock::now() + 10s, stop_.get_token());
    return std::move(r.item);
  }

  WaitGroup wg_;
  std::unique_ptr<udp::UDPListener> listener_;
};

// The key occurs once in each property, so counting it gives the number of properties without
// parsing the JSON.
std::size_t PropertyCount(const std::string& json) {
  std::size_t n = 0;
  for (auto at = json.find("propertyName"); at != std::string::npos;
       at = json.find("propertyName", at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(TRDPReceiverLoopTest, QueuesOneDocumentPerGoodDatagram) {
  Send(TRDPDatagramBuilder().Diagnostic(MixedBlock()).Build());
  Send(TRDPDatagramBuilder().GPS(SampleGPSBlock()).Build());
  auto first = Receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(PropertyCount(*first), kDiagnosticPropertyCount);
  auto second = Receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, Document("null"));
}

TEST_F(TRDPReceiverLoopTest, BadDatagramsAreLoggedAndSkipped) {
  logging::LogCapture logs(Level::kDebug);
  const Datagram good = TRDPDatagramBuilder().Diagnostic(MixedBlock()).Build();
  int failures = 0;
  for (const auto& c : FailureCases()) {
    SCOPED_TRACE(c.name);
    if (c.datagram.empty()) continue;  // the listener drops a datagram without bytes itself
    // The first five failures of a minute are written, later ones counted for the summary.
    const bool written = c.unsupported || ++failures <= 5;
    // The capture spans all cases, so the position is kept to look just at the lines this case
    // added.
    const std::size_t before = logs.Records().size();
    Send(c.datagram);
    // The receiver handles datagrams in order: the good one's document means the bad one is done.
    Send(good);
    auto doc = Receive();
    ASSERT_TRUE(doc);
    ASSERT_EQ(PropertyCount(*doc), kDiagnosticPropertyCount);

    const auto records = logs.Records();
    int ignored = 0;
    int failed = 0;
    for (std::size_t i = before; i < records.size(); ++i) {
      const auto& r = records[i];
      if (r.message == "ignoring unsupported fdu frame") {
        ++ignored;
        EXPECT_EQ(r.level, Level::kDebug);
        EXPECT_EQ(r.FieldValue("error"), c.error);
      }
      if (r.message == "failed to handle trdp dhs dataframe") {
        ++failed;
        EXPECT_EQ(r.level, Level::kError);
        EXPECT_EQ(r.FieldValue("error"), c.error);
      }
      // Unsupported frames are expected traffic to the loop and must not raise an error line
      // anywhere on their way.
      if (c.unsupported) {
        EXPECT_NE(r.level, Level::kError) << r.message;
      }
    }
    EXPECT_EQ(ignored, c.unsupported ? 1 : 0);
    // The condition is read as a whole before the question mark: 0 for an unsupported or held-back
    // case, otherwise 1.
    EXPECT_EQ(failed, c.unsupported || !written ? 0 : 1);
  }
  EXPECT_GT(failures, 5) << "the cases reach past the throttle";
}

TEST_F(TRDPReceiverLoopTest, AFloodOfBadDatagramsLogsTheFirstFewThenASummary) {
  logging::LogCapture logs(Level::kInfo);
  const Counts counts;
  const Datagram good = TRDPDatagramBuilder().Diagnostic(MixedBlock()).Build();
  // One byte short of a header. Each such datagram causes two error messages, one from
  // HandleMessage and one from the loop around it.
  const Datagram short_header = Datagram(good.begin(), good.begin() + 39);
  testsupport::UDPPeer peer;
  constexpr int kBatches = 4;
  constexpr int kBatch = 50;  // well within the socket's receive buffer
  for (int b = 0; b < kBatches; ++b) {
    // UDP drops what does not fit the receive buffer, and the exact counts below need every
    // datagram to arrive. So each batch waits for the receiver before the next is sent.
    for (int i = 0; i < kBatch; ++i) peer.SendTo(listener_->Port(), short_header);
    // Handled in order: the good one's document means the batch before it is done.
    peer.SendTo(listener_->Port(), good);
    ASSERT_TRUE(Receive());
  }
  constexpr int kBad = kBatches * kBatch;
  EXPECT_EQ(counts.NokSince(), std::uint64_t(kBad));
  EXPECT_EQ(counts.OkSince(), std::uint64_t(kBatches));
  // Counts by the start of the message, so a summary that quotes one of these messages is not
  // taken for the message itself.
  auto count = [&](std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& r : logs.Records()) n += r.message.starts_with(prefix);
    return n;
  };
  // Each message has its own limit of five; they do not share one.
  EXPECT_EQ(count("failed to handle trdp dhs dataframe"), 5u);
  EXPECT_EQ(count("failed to decode trdp message header record"), 5u);

  // Stopping brings out the summaries of what was held back, so the log is read after the wait.
  stop_.request_stop();
  wg_.Wait();
  for (const char* message :
       {"failed to handle trdp dhs dataframe", "failed to decode trdp message header record"}) {
    // Of 200 bad datagrams 5 were logged, which leaves 195 for each message. The text ends before
    // the time span, as that differs from run to run.
    const std::string summary =
        fmt::format("suppressed {} repeats of \"{}\" in the last ", kBad - 5, message);
    EXPECT_EQ(count(summary), 1u) << summary;
  }
  const auto records = logs.Records();
  ASSERT_FALSE(records.empty());
  // The summaries have to be written before the receiver reports its end.
  EXPECT_EQ(records.back().message, "trdp receiver shutdown");
}

TEST_F(TRDPReceiverLoopTest, EndsOnStopAndSaysSo) {
  logging::LogCapture logs(Level::kInfo);
  // Nothing was sent, so the stop has to wake a receiver that is still waiting for its first
  // datagram.
  stop_.request_stop();
  wg_.Wait();
  EXPECT_TRUE(logs.Contains(Level::kInfo, "trdp receiver shutdown"));
}

TEST_F(TRDPReceiverLoopTest, StopEndsAWaitOnAFullStatusQueue) {
  logging::LogCapture logs(Level::kInfo);
  const Datagram good = TRDPDatagramBuilder().Build();
  // One document more than there is room for. The receiver then waits inside the hand-off and not
  // on the socket, and the stop must reach it there.
  for (std::size_t i = 0; i < devicestatus::kDeviceStatusQueueCapacity + 1; ++i) Send(good);
  const auto deadline = steady_clock::now() + 5s;
  while (outgoing_.size() < devicestatus::kDeviceStatusQueueCapacity &&
         steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  stop_.request_stop();
  wg_.Wait();
  // The document it was waiting with is given up and not squeezed into the full queue.
  EXPECT_EQ(outgoing_.size(), devicestatus::kDeviceStatusQueueCapacity);
  EXPECT_TRUE(logs.Contains(Level::kInfo, "trdp receiver shutdown"));
}

// An output that answers every hand-off the same way, and counts them.
class AnsweringOutput final : public devicestatus::DocumentOutput {
 public:
  explicit AnsweringOutput(devicestatus::HandOff answer) : answer_(answer) {}
  // Ignores the document and the token, so the preset answer is all the receiver has to go by.
  devicestatus::HandOff Deliver(std::string& /*doc*/, const std::stop_token& /*stop*/) override {
    ++deliveries;
    return answer_;
  }
  int deliveries = 0;

 private:
  devicestatus::HandOff answer_;
};

// The receive loop goes on after a document the output took, or dropped and counted, and ends
// when the output refuses the document because the link is stopping, its token not yet stopped.
TEST(TRDPReceiverHandOff, OnlyAHandOffRefusedAtStopEndsTheReceiveLoop) {
  using devicestatus::HandOff;
  const struct {
    HandOff answer;
    bool loop_goes_on;
  } cases[] = {{HandOff::kTaken, true}, {HandOff::kDropped, true}, {HandOff::kStopped, false}};
  const Datagram d = TRDPDatagramBuilder().Build();
  for (const auto& c : cases) {
    AnsweringOutput output(c.answer);
    // No stop is requested here, so a false result from Receive can come just from the output's
    // answer.
    std::stop_source stop;
    TRDPReceiver receiver(output, std::string(kRSU), stop.get_token(), [] { return kNow; });
    const Counts counts;
    // Receive tells its caller whether to go on: true after kTaken and kDropped, false after
    // kStopped.
    EXPECT_EQ(receiver.Receive(d, stop.get_token()), c.loop_goes_on)
        << "answer " << static_cast<int>(c.answer);
    EXPECT_EQ(output.deliveries, 1);
    EXPECT_EQ(counts.OkSince(), 1u) << "the datagram decoded, whatever became of its document";
  }
}

}  // namespace
}  // namespace korvane::dhs::v2
