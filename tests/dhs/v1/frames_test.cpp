#include "dhs/v1/frames.hpp"

#include <gtest/gtest.h>

#include "v1_test_support.hpp"

namespace korvane::dhs::v1 {
namespace {

using testing::hex;

const Datagram kMD0C =
    hex("0c 00 01 68 1d e2 c5 7f ff 07 01 02 05 00 5e 01"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 53 57"
        "20 31 2e 32 2e 33 00 00 00 00 00 00 00 00 46 57"
        "20 34 2e 35 2e 36 00 00 00 00 00 00 00 00 48 57"
        "20 72 65 76 20 43 00 00 00 00 00 00 00 00 44 48"
        "53 2d 30 30 34 32 00 00 00 00 00 00 00 00");

const Datagram kPD0C =
    hex("0c 00 02 68 1d e2 c5 00 10 09 01 02 07 00 45 aa"
        "aa aa aa aa aa aa aa aa aa aa aa aa aa aa 01 00"
        "00 ff 91 03 ee 2a c8 01 02 ff ff ff ff 00 01 e2"
        "40 00 00 30 39 11 11 11 11 22 22 22 22 33 33 33"
        "33 33 33 fe ee");

TEST(Frames, DecodesMD0CFieldsBigEndianAtTheirOffsets) {
  const auto m = decodeDiagMessage(kMD0C);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->DatagramId, 0x0C);
  EXPECT_EQ(m->SequenceNumber, 1);
  EXPECT_EQ(m->TimestampSeconds, 0x681de2c5);
  EXPECT_EQ(m->TimestampTicks, 0x7fff);
  EXPECT_EQ(m->LifeSignal, 7);
  EXPECT_EQ(m->EthEmsCoachNumber, 5);
  EXPECT_EQ(m->LengthDatagram, 94);
  EXPECT_EQ(m->TotalNumberOfDatagrams, 1);
  EXPECT_EQ(m->EthEmsSoftwareVersion, textField("SW 1.2.3"));
  EXPECT_EQ(m->FirmwareVersion, textField("FW 4.5.6"));
  EXPECT_EQ(m->HardwareVersion, textField("HW rev C"));
  EXPECT_EQ(m->EthEmsSerialNumber, textField("DHS-0042"));
}

TEST(Frames, DecodesPD0CFieldsAndSkipsTheGap) {
  const auto m = decodePD0CMessage(kPD0C);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->TimestampSeconds, 0x681de2c5);
  EXPECT_EQ(m->TimestampTicks, 0x0010);
  EXPECT_EQ(m->EthEmsCoachNumber, 7);
  EXPECT_EQ(m->LengthDatagram, 69);
  EXPECT_EQ(m->EthEmsPdRx, 256);
  EXPECT_EQ(m->EthEmsPdTx, 255);
  EXPECT_EQ(m->DhsErrorStatus, 0x91);
  EXPECT_EQ(m->EthEmsEnergyMeasureQuality, 3);
  EXPECT_EQ(m->Reserved, 0xee);
  EXPECT_EQ(m->EthEmsTractionEnergy, 42);
  EXPECT_EQ(m->EthEmsCatenaryVoltage, 200);
  EXPECT_EQ(m->EthEmsTimeRequestedCebd, 4294967295u);
  EXPECT_EQ(m->EthEmsActiveEnergyUsed, 123456u);
  EXPECT_EQ(m->EthEmsActiveEnergyGenerated, 12345u);
  EXPECT_EQ(m->EnergyReactiveUsed, 0x11111111u);
  EXPECT_EQ(m->EnergyReactiveGenerated, 0x22222222u);
  EXPECT_EQ(m->GpsLongitudeSeconds, 0x33);
  EXPECT_EQ(m->GpsBits, 0xfe);
  EXPECT_EQ(m->Reserved2, 0xee);
}

TEST(Frames, NegativeSecondsAreTwosComplement) {
  Datagram d = kPD0C;
  d[3] = d[4] = d[5] = 0xff;
  d[6] = 0xfe;
  EXPECT_EQ(decodePD0CMessage(d)->TimestampSeconds, -2);
  EXPECT_EQ(decodeDiagMessage(Datagram(94, 0xff))->TimestampSeconds, -1);
}

TEST(Frames, ShortDatagramsFailAndLongerOnesAreReadFromTheFront) {
  for (std::size_t size : {0, 1, 68}) {
    EXPECT_FALSE(decodePD0CMessage(Bytes(kPD0C.data(), size)).has_value()) << size;
  }
  EXPECT_FALSE(decodeDiagMessage(Bytes(kMD0C.data(), 93)).has_value());
  EXPECT_FALSE(decodeRequestMessage(Bytes(kMD0C.data(), 29)).has_value());
  EXPECT_EQ(decodeDiagMessage(Bytes(kMD0C.data(), 93)).error().text(),
            "unexpected end of datagram: 93 of 94 bytes");

  Datagram longer = kMD0C;
  longer.resize(200, 0x55);
  EXPECT_EQ(decodeDiagMessage(longer).value(), decodeDiagMessage(kMD0C).value());
}

TEST(Frames, EncodersAreTheDecodersInverse) {
  const auto md0c = encodeDiagMessage(decodeDiagMessage(kMD0C).value());
  EXPECT_EQ(Datagram(md0c.begin(), md0c.end()), kMD0C);

  // The gap of PD0C is written as zero, everything else round-trips.
  Datagram pd0c = kPD0C;
  std::fill(pd0c.begin() + 15, pd0c.begin() + 30, 0);
  const auto encoded = encodePD0CMessage(decodePD0CMessage(kPD0C).value());
  EXPECT_EQ(Datagram(encoded.begin(), encoded.end()), pd0c);

  RequestMessage request;
  request.TimestampSeconds = -5;
  request.TimestampTicks = 65534;
  request.LifeSignal = 200;
  EXPECT_EQ(decodeRequestMessage(encodeRequestMessage(request)).value(), request);
}

TEST(Frames, TextFieldsArePaddedWithZerosOrCut) {
  EXPECT_EQ(textField("ab"), (TextField{'a', 'b'}));
  const TextField full = textField("0123456789abcdefXYZ");
  EXPECT_EQ(std::string(full.begin(), full.end()), "0123456789abcdef");
}

}  // namespace
}  // namespace korvane::dhs::v1
