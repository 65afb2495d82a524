#include "tools/dhs_sim/v1_dhs.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "dhs/v1/request.hpp"

namespace korvane::tools {

namespace v1 = dhs::v1;
using std::chrono::system_clock;

namespace {

std::int32_t unixSeconds(system_clock::time_point t) {
  return static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

std::string text(const v1::TextField& field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

std::string utcText(std::int32_t seconds, std::uint16_t ticks) {
  const auto millis = static_cast<int>(ticks * 1000L / 65535);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", fmt::gmtime(static_cast<std::time_t>(seconds)),
                     millis);
}

}  // namespace

V1Dhs::V1Dhs(std::uint32_t seed) : rng_(seed) {
  energyUsed_ = static_cast<std::uint32_t>(uniform(100'000, 900'000));
  energyGenerated_ = energyUsed_ / 8;
  reactiveUsed_ = energyUsed_ / 5;
  reactiveGenerated_ = energyUsed_ / 40;
  latitudeSeconds_ = uniform(0, 59);
  longitudeSeconds_ = uniform(0, 59);
}

int V1Dhs::uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

bool V1Dhs::chance(int one_in) { return uniform(1, one_in) == 1; }

v1::DiagMessage V1Dhs::nextMD0C(system_clock::time_point now) {
  v1::DiagMessage m;
  m.SequenceNumber = ++md0cSequence_;
  m.TimestampSeconds = unixSeconds(now);
  m.TimestampTicks = v1::getTicks(now);
  m.LifeSignal = md0cLife_++;
  m.MdProtocolVersion = 1;
  m.EndDeviceIdentifier = 3;
  m.EthEmsCoachNumber = 1;
  m.EthEmsSoftwareVersion = v1::textField("SW 2.4.1");
  m.FirmwareVersion = v1::textField("FW 1.0.7");
  m.HardwareVersion = v1::textField("HW rev C");
  m.EthEmsSerialNumber = v1::textField("EMS-SIM-000042");
  return m;
}

v1::PD0CMessage V1Dhs::nextPD0C(system_clock::time_point now) {
  // Faults are rare and clear again after a few datagrams.
  static constexpr std::array<std::uint8_t, 5> kStatusBits = {0x01, 0x02, 0x04, 0x10, 0x80};
  if (errorStatus_ != 0 && chance(3)) {
    errorStatus_ = 0;
  } else if (chance(20)) {
    errorStatus_ ^= kStatusBits[static_cast<std::size_t>(uniform(0, kStatusBits.size() - 1))];
  }
  gpsBits_ = chance(30) ? static_cast<std::uint8_t>(gpsBits_ & ~0x01) : std::uint8_t{0x07};

  voltage_ = std::clamp(voltage_ + uniform(-3, 3), 120, 180);
  const int previousTraction = traction_;
  traction_ = std::clamp(traction_ + uniform(-10, 10), 0, 255);
  energyUsed_ += static_cast<std::uint32_t>(traction_ / 4 + uniform(0, 3));
  reactiveUsed_ += static_cast<std::uint32_t>(uniform(0, 2));
  // Falling traction stands for braking, which feeds energy back into the line.
  if (traction_ < previousTraction) {
    energyGenerated_ += static_cast<std::uint32_t>((previousTraction - traction_) / 2);
    reactiveGenerated_ += static_cast<std::uint32_t>(uniform(0, 1));
  }
  latitudeSeconds_ = (latitudeSeconds_ + uniform(0, 2)) % 600;
  longitudeSeconds_ = (longitudeSeconds_ + uniform(0, 3)) % 360;
  ++pdTx_;
  if (!chance(25)) ++pdRx_;  // now and then a request goes missing

  v1::PD0CMessage m;
  m.SequenceNumber = ++pd0cSequence_;
  m.TimestampSeconds = unixSeconds(now);
  m.TimestampTicks = v1::getTicks(now);
  m.LifeSignal = pd0cLife_++;
  m.PdProtocolVersion = 1;
  m.EndDeviceIdentifier = 3;
  m.EthEmsCoachNumber = 1;
  m.EthEmsPdRx = pdRx_;
  m.EthEmsPdTx = pdTx_;
  m.DhsErrorStatus = errorStatus_;
  m.EthEmsEnergyMeasureQuality = (errorStatus_ & 0x80) != 0 ? 0 : 1;
  m.EthEmsTractionEnergy = static_cast<std::uint8_t>(traction_);
  m.EthEmsCatenaryVoltage = static_cast<std::uint8_t>(voltage_);
  m.EthEmsGpsQualityFlag = (gpsBits_ & 0x01) != 0 ? 1 : 0;
  m.EthEmsTimeQualityFlag = 1;
  // The CEBD periods are five minutes long; the DHS asks for the one just begun.
  m.EthEmsTimeRequestedCebd = static_cast<std::uint32_t>(m.TimestampSeconds / 300 * 300);
  m.EthEmsActiveEnergyUsed = energyUsed_;
  m.EthEmsActiveEnergyGenerated = energyGenerated_;
  m.EnergyReactiveUsed = reactiveUsed_;
  m.EnergyReactiveGenerated = reactiveGenerated_;
  m.GpsLatitudeDegrees = 52;
  m.GpsLatitudeMinutes = static_cast<std::uint8_t>(22 + latitudeSeconds_ / 60);
  m.GpsLatitudeSeconds = static_cast<std::uint8_t>(latitudeSeconds_ % 60);
  m.GpsLongitudeDegrees = 4;
  m.GpsLongitudeMinutes = static_cast<std::uint8_t>(53 + longitudeSeconds_ / 60);
  m.GpsLongitudeSeconds = static_cast<std::uint8_t>(longitudeSeconds_ % 60);
  m.GpsBits = gpsBits_;
  return m;
}

std::vector<std::uint8_t> V1Dhs::nextBadSize() {
  static constexpr std::array<std::size_t, 6> kSizes = {68, 70, 93, 95, 30, 1};
  const std::size_t size = kSizes[badIndex_++ % kSizes.size()];
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(uniform(0, 255));
  return bytes;
}

std::string describe(const v1::DiagMessage& m) {
  return fmt::format("life={} coach={} time={} sw={:?} serial={:?}", m.LifeSignal,
                     m.EthEmsCoachNumber, utcText(m.TimestampSeconds, m.TimestampTicks),
                     text(m.EthEmsSoftwareVersion), text(m.EthEmsSerialNumber));
}

std::string describe(const v1::PD0CMessage& m) {
  return fmt::format(
      "life={} voltage={} traction={} used={} generated={} status=0x{:02x} gps=0x{:02x} "
      "rx={} tx={}",
      m.LifeSignal, m.EthEmsCatenaryVoltage, m.EthEmsTractionEnergy, m.EthEmsActiveEnergyUsed,
      m.EthEmsActiveEnergyGenerated, m.DhsErrorStatus, m.GpsBits, m.EthEmsPdRx, m.EthEmsPdTx);
}

std::string describeRequest(dhs::Bytes datagram) {
  const auto decoded = v1::decodeRequestMessage(datagram);
  if (!decoded) {
    return fmt::format("received {} bytes: too short for an MD03-0A request ({} bytes)",
                       datagram.size(), v1::kRequestMessageSize);
  }
  const v1::RequestMessage& r = *decoded;
  const bool isRequest = r.DatagramId == 3 && r.ControlId == 0x0A;
  std::string line = fmt::format(
      "received {} ({} bytes): id={} control=0x{:02x} seq={} time={} ticks={} life={} "
      "protocol={} device={} coach={} length={} total={}",
      isRequest ? "MD03-0A" : "datagram", datagram.size(), r.DatagramId, r.ControlId,
      r.SequenceNumber, utcText(r.TimestampSeconds, r.TimestampTicks), r.TimestampTicks,
      r.LifeSignal, r.MdProtocolVersion, r.EndDeviceIdentifier, r.EthEmsCoachNumber,
      r.LengthDatagram, r.TotalNumberOfDatagrams);
  if (datagram.size() != v1::kRequestMessageSize) {
    line += fmt::format(" (an MD03-0A request has {} bytes)", v1::kRequestMessageSize);
  }
  if (!isRequest) line += " (not an MD03-0A request: id 3, control 0x0a expected)";
  return line;
}

}  // namespace korvane::tools
