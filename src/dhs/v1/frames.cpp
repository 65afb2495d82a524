#include "dhs/v1/frames.hpp"

#include <algorithm>

#include "dhs/v1/detail/big_endian.hpp"

namespace korvane::dhs::v1 {

using namespace detail;

namespace {

Error shortDatagram(std::size_t got, std::size_t want) {
  return errorf("unexpected end of datagram: {} of {} bytes", got, want);
}

template <std::size_t N>
void readBytes(const std::uint8_t* p, std::size_t at, std::array<std::uint8_t, N>& out) noexcept {
  std::copy_n(p + at, N, out.begin());
}

template <std::size_t N>
void writeBytes(std::uint8_t* p, std::size_t at, const std::array<std::uint8_t, N>& in) noexcept {
  std::copy_n(in.begin(), N, p + at);
}

}  // namespace

const Error& errParseMessage() {
  static const Error err("failed to parse message");
  return err;
}

TextField textField(std::string_view text) noexcept {
  TextField field{};
  std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
  return field;
}

Result<DiagMessage> decodeDiagMessage(Bytes datagram) {
  if (datagram.size() < kDiagMessageSize)
    return fail(shortDatagram(datagram.size(), kDiagMessageSize));
  const std::uint8_t* p = datagram.data();
  DiagMessage m;
  m.DatagramId = readU8(p, 0);
  m.ControlId = readU8(p, 1);
  m.SequenceNumber = readU8(p, 2);
  m.TimestampSeconds = readI32(p, 3);
  m.TimestampTicks = readU16(p, 7);
  m.LifeSignal = readU8(p, 9);
  m.MdProtocolVersion = readU8(p, 10);
  m.EndDeviceIdentifier = readU8(p, 11);
  m.EthEmsCoachNumber = readU8(p, 12);
  m.LengthDatagram = readU16(p, 13);
  m.TotalNumberOfDatagrams = readU8(p, 15);
  readBytes(p, 16, m.Reserved);
  readBytes(p, 30, m.EthEmsSoftwareVersion);
  readBytes(p, 46, m.FirmwareVersion);
  readBytes(p, 62, m.HardwareVersion);
  readBytes(p, 78, m.EthEmsSerialNumber);
  return m;
}

Result<PD0CMessage> decodePD0CMessage(Bytes datagram) {
  if (datagram.size() < kPD0CMessageSize)
    return fail(shortDatagram(datagram.size(), kPD0CMessageSize));
  const std::uint8_t* p = datagram.data();
  PD0CMessage m;
  m.DatagramId = readU8(p, 0);
  m.ControlId = readU8(p, 1);
  m.SequenceNumber = readU8(p, 2);
  m.TimestampSeconds = readI32(p, 3);
  m.TimestampTicks = readU16(p, 7);
  m.LifeSignal = readU8(p, 9);
  m.PdProtocolVersion = readU8(p, 10);
  m.EndDeviceIdentifier = readU8(p, 11);
  m.EthEmsCoachNumber = readU8(p, 12);
  m.LengthDatagram = readU16(p, 13);
  m.EthEmsPdRx = readU16(p, 30);
  m.EthEmsPdTx = readU16(p, 32);
  m.DhsErrorStatus = readU8(p, 34);
  m.EthEmsEnergyMeasureQuality = readU8(p, 35);
  m.Reserved = readU8(p, 36);
  m.EthEmsTractionEnergy = readU8(p, 37);
  m.EthEmsCatenaryVoltage = readU8(p, 38);
  m.EthEmsGpsQualityFlag = readU8(p, 39);
  m.EthEmsTimeQualityFlag = readU8(p, 40);
  m.EthEmsTimeRequestedCebd = readU32(p, 41);
  m.EthEmsActiveEnergyUsed = readU32(p, 45);
  m.EthEmsActiveEnergyGenerated = readU32(p, 49);
  m.EnergyReactiveUsed = readU32(p, 53);
  m.EnergyReactiveGenerated = readU32(p, 57);
  m.GpsLatitudeDegrees = readU8(p, 61);
  m.GpsLatitudeMinutes = readU8(p, 62);
  m.GpsLatitudeSeconds = readU8(p, 63);
  m.GpsLongitudeDegrees = readU8(p, 64);
  m.GpsLongitudeMinutes = readU8(p, 65);
  m.GpsLongitudeSeconds = readU8(p, 66);
  m.GpsBits = readU8(p, 67);
  m.Reserved2 = readU8(p, 68);
  return m;
}

Result<RequestMessage> decodeRequestMessage(Bytes datagram) {
  if (datagram.size() < kRequestMessageSize) {
    return fail(shortDatagram(datagram.size(), kRequestMessageSize));
  }
  const std::uint8_t* p = datagram.data();
  RequestMessage m;
  m.DatagramId = readU8(p, 0);
  m.ControlId = readU8(p, 1);
  m.SequenceNumber = readU8(p, 2);
  m.TimestampSeconds = readI32(p, 3);
  m.TimestampTicks = readU16(p, 7);
  m.LifeSignal = readU8(p, 9);
  m.MdProtocolVersion = readU8(p, 10);
  m.EndDeviceIdentifier = readU8(p, 11);
  m.EthEmsCoachNumber = readU8(p, 12);
  m.LengthDatagram = readU16(p, 13);
  m.TotalNumberOfDatagrams = readU8(p, 15);
  readBytes(p, 16, m.Reserved);
  return m;
}

std::array<std::uint8_t, kDiagMessageSize> encodeDiagMessage(const DiagMessage& m) noexcept {
  std::array<std::uint8_t, kDiagMessageSize> out{};
  std::uint8_t* p = out.data();
  writeU8(p, 0, m.DatagramId);
  writeU8(p, 1, m.ControlId);
  writeU8(p, 2, m.SequenceNumber);
  writeI32(p, 3, m.TimestampSeconds);
  writeU16(p, 7, m.TimestampTicks);
  writeU8(p, 9, m.LifeSignal);
  writeU8(p, 10, m.MdProtocolVersion);
  writeU8(p, 11, m.EndDeviceIdentifier);
  writeU8(p, 12, m.EthEmsCoachNumber);
  writeU16(p, 13, m.LengthDatagram);
  writeU8(p, 15, m.TotalNumberOfDatagrams);
  writeBytes(p, 16, m.Reserved);
  writeBytes(p, 30, m.EthEmsSoftwareVersion);
  writeBytes(p, 46, m.FirmwareVersion);
  writeBytes(p, 62, m.HardwareVersion);
  writeBytes(p, 78, m.EthEmsSerialNumber);
  return out;
}

std::array<std::uint8_t, kPD0CMessageSize> encodePD0CMessage(const PD0CMessage& m) noexcept {
  std::array<std::uint8_t, kPD0CMessageSize> out{};
  std::uint8_t* p = out.data();
  writeU8(p, 0, m.DatagramId);
  writeU8(p, 1, m.ControlId);
  writeU8(p, 2, m.SequenceNumber);
  writeI32(p, 3, m.TimestampSeconds);
  writeU16(p, 7, m.TimestampTicks);
  writeU8(p, 9, m.LifeSignal);
  writeU8(p, 10, m.PdProtocolVersion);
  writeU8(p, 11, m.EndDeviceIdentifier);
  writeU8(p, 12, m.EthEmsCoachNumber);
  writeU16(p, 13, m.LengthDatagram);
  writeU16(p, 30, m.EthEmsPdRx);
  writeU16(p, 32, m.EthEmsPdTx);
  writeU8(p, 34, m.DhsErrorStatus);
  writeU8(p, 35, m.EthEmsEnergyMeasureQuality);
  writeU8(p, 36, m.Reserved);
  writeU8(p, 37, m.EthEmsTractionEnergy);
  writeU8(p, 38, m.EthEmsCatenaryVoltage);
  writeU8(p, 39, m.EthEmsGpsQualityFlag);
  writeU8(p, 40, m.EthEmsTimeQualityFlag);
  writeU32(p, 41, m.EthEmsTimeRequestedCebd);
  writeU32(p, 45, m.EthEmsActiveEnergyUsed);
  writeU32(p, 49, m.EthEmsActiveEnergyGenerated);
  writeU32(p, 53, m.EnergyReactiveUsed);
  writeU32(p, 57, m.EnergyReactiveGenerated);
  writeU8(p, 61, m.GpsLatitudeDegrees);
  writeU8(p, 62, m.GpsLatitudeMinutes);
  writeU8(p, 63, m.GpsLatitudeSeconds);
  writeU8(p, 64, m.GpsLongitudeDegrees);
  writeU8(p, 65, m.GpsLongitudeMinutes);
  writeU8(p, 66, m.GpsLongitudeSeconds);
  writeU8(p, 67, m.GpsBits);
  writeU8(p, 68, m.Reserved2);
  return out;
}

std::array<std::uint8_t, kRequestMessageSize> encodeRequestMessage(
    const RequestMessage& m) noexcept {
  std::array<std::uint8_t, kRequestMessageSize> out{};
  std::uint8_t* p = out.data();
  writeU8(p, 0, m.DatagramId);
  writeU8(p, 1, m.ControlId);
  writeU8(p, 2, m.SequenceNumber);
  writeI32(p, 3, m.TimestampSeconds);
  writeU16(p, 7, m.TimestampTicks);
  writeU8(p, 9, m.LifeSignal);
  writeU8(p, 10, m.MdProtocolVersion);
  writeU8(p, 11, m.EndDeviceIdentifier);
  writeU8(p, 12, m.EthEmsCoachNumber);
  writeU16(p, 13, m.LengthDatagram);
  writeU8(p, 15, m.TotalNumberOfDatagrams);
  writeBytes(p, 16, m.Reserved);
  return out;
}

}  // namespace korvane::dhs::v1
