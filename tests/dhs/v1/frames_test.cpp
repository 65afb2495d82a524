#include "dhs/v1/frames.hpp"

#include <gtest/gtest.h>

#include "v1_test_support.hpp"

namespace korvane::dhs::v1 {
namespace {

using namespace testing;

TEST(Frames, DecodesMD0CFieldsBigEndianAtTheirOffsets) {
  const auto m = DecodeMD0CMessage(kMD0C);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->datagram_id, 0x0C);
  EXPECT_EQ(m->sequence_number, 1);
  EXPECT_EQ(m->timestamp_seconds, 0x681de2c5);
  EXPECT_EQ(m->timestamp_ticks, 0x7fff);
  EXPECT_EQ(m->life_signal, 7);
  EXPECT_EQ(m->eth_ems_coach_number, 5);
  EXPECT_EQ(m->length_datagram, 94);
  EXPECT_EQ(m->total_number_of_datagrams, 1);
  EXPECT_EQ(m->eth_ems_software_version, MakeTextField("SW 1.2.3"));
  EXPECT_EQ(m->firmware_version, MakeTextField("FW 4.5.6"));
  EXPECT_EQ(m->hardware_version, MakeTextField("HW rev C"));
  EXPECT_EQ(m->eth_ems_serial_number, MakeTextField("DHS-0042"));
}

TEST(Frames, DecodesPD0CFieldsAndSkipsTheGap) {
  const auto m = DecodePD0CMessage(kPD0C);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->timestamp_seconds, 0x681de2c5);
  EXPECT_EQ(m->timestamp_ticks, 0x0010);
  EXPECT_EQ(m->eth_ems_coach_number, 7);
  EXPECT_EQ(m->length_datagram, 69);
  EXPECT_EQ(m->eth_ems_pd_rx, 256);
  EXPECT_EQ(m->eth_ems_pd_tx, 255);
  EXPECT_EQ(m->dhs_error_status, 0x91);
  EXPECT_EQ(m->eth_ems_energy_measure_quality, 3);
  EXPECT_EQ(m->reserved, 0xee);
  EXPECT_EQ(m->eth_ems_traction_energy, 42);
  EXPECT_EQ(m->eth_ems_catenary_voltage, 200);
  EXPECT_EQ(m->eth_ems_time_requested_cebd, 4294967295u);
  EXPECT_EQ(m->eth_ems_active_energy_used, 123456u);
  EXPECT_EQ(m->eth_ems_active_energy_generated, 12345u);
  EXPECT_EQ(m->energy_reactive_used, 0x11111111u);
  EXPECT_EQ(m->energy_reactive_generated, 0x22222222u);
  EXPECT_EQ(m->gps_longitude_seconds, 0x33);
  EXPECT_EQ(m->gps_bits, 0xfe);
  EXPECT_EQ(m->reserved2, 0xee);
}

TEST(Frames, NegativeSecondsAreTwosComplement) {
  Datagram d = kPD0C;
  d[3] = d[4] = d[5] = 0xff;
  d[6] = 0xfe;
  EXPECT_EQ(DecodePD0CMessage(d)->timestamp_seconds, -2);
  EXPECT_EQ(DecodeMD0CMessage(Datagram(94, 0xff))->timestamp_seconds, -1);
}

TEST(Frames, ShortDatagramsFailAndLongerOnesAreReadFromTheFront) {
  for (std::size_t size : {0, 1, 68}) {
    EXPECT_FALSE(DecodePD0CMessage(Bytes(kPD0C.data(), size)).has_value()) << size;
  }
  EXPECT_FALSE(DecodeMD0CMessage(Bytes(kMD0C.data(), 93)).has_value());
  EXPECT_FALSE(DecodeRequestMessage(Bytes(kMD0C.data(), 29)).has_value());
  EXPECT_EQ(DecodeMD0CMessage(Bytes(kMD0C.data(), 93)).error().Text(),
            "unexpected end of datagram: 93 of 94 bytes");

  Datagram longer = kMD0C;
  longer.resize(200, 0x55);
  EXPECT_EQ(DecodeMD0CMessage(longer).value(), DecodeMD0CMessage(kMD0C).value());
}

TEST(Frames, EncodersAreTheDecodersInverse) {
  const auto md0c = EncodeMD0CMessage(DecodeMD0CMessage(kMD0C).value());
  EXPECT_EQ(Datagram(md0c.begin(), md0c.end()), kMD0C);

  // The gap of PD0C is written as zero, everything else round-trips.
  Datagram pd0c = kPD0C;
  std::fill(pd0c.begin() + 15, pd0c.begin() + 30, 0);
  const auto encoded = EncodePD0CMessage(DecodePD0CMessage(kPD0C).value());
  EXPECT_EQ(Datagram(encoded.begin(), encoded.end()), pd0c);

  RequestMessage request;
  request.timestamp_seconds = -5;
  request.timestamp_ticks = 65534;
  request.life_signal = 200;
  EXPECT_EQ(DecodeRequestMessage(EncodeRequestMessage(request)).value(), request);
}

TEST(Frames, TextFieldsArePaddedWithZerosOrCut) {
  EXPECT_EQ(MakeTextField("ab"), (TextField{'a', 'b'}));
  const TextField full = MakeTextField("0123456789abcdefXYZ");
  EXPECT_EQ(std::string(full.begin(), full.end()), "0123456789abcdef");
}

}  // namespace
}  // namespace korvane::dhs::v1
