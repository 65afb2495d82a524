#pragma once

// The first-generation DHS wire records: MD0C (diagnostics, 94 bytes), PD0C (process data,
// 69 bytes) and the MD03-0A request (30 bytes). Fields are packed without gaps, multi-byte
// numbers big-endian, text fields copied as they stand.
//
//   auto md0c = decodeDiagMessage(datagram);        // Result<DiagMessage>; bytes past 94 ignored
//   auto bytes = encodeDiagMessage(md0c.value());   // the inverse, for tests and the simulator
// Decoding reads the datagram in place and never allocates on success.
// Thread-safety: plain values and pure functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/error.hpp"
#include "dhs/shared/handlers.hpp"

namespace korvane::dhs::v1 {

inline constexpr std::size_t kDiagMessageSize = 94;
inline constexpr std::size_t kPD0CMessageSize = 69;
inline constexpr std::size_t kRequestMessageSize = 30;

using TextField = std::array<std::uint8_t, 16>;

// `text` as a 16-byte field, cut at 16 bytes or padded with zero bytes.
TextField textField(std::string_view text) noexcept;

// MD0C. The header defaults are plausible values for a simulator; the service tests none of them.
struct DiagMessage {
  std::uint8_t DatagramId = 0x0C;
  std::uint8_t ControlId = 0;
  std::uint8_t SequenceNumber = 1;
  std::int32_t TimestampSeconds = 0;
  std::uint16_t TimestampTicks = 0;
  std::uint8_t LifeSignal = 0;
  std::uint8_t MdProtocolVersion = 0;
  std::uint8_t EndDeviceIdentifier = 0;
  std::uint8_t EthEmsCoachNumber = 0;
  std::uint16_t LengthDatagram = kDiagMessageSize;
  std::uint8_t TotalNumberOfDatagrams = 1;
  std::array<std::uint8_t, 14> Reserved{};
  TextField EthEmsSoftwareVersion{};
  TextField FirmwareVersion{};
  TextField HardwareVersion{};
  TextField EthEmsSerialNumber{};  // ended by a zero byte when shorter than 16

  friend bool operator==(const DiagMessage&, const DiagMessage&) = default;
};

// PD0C. Bytes 15 to 29 carry nothing the service reads; the encoder writes them as zero.
struct PD0CMessage {
  std::uint8_t DatagramId = 0x0C;
  std::uint8_t ControlId = 0;
  std::uint8_t SequenceNumber = 1;
  std::int32_t TimestampSeconds = 0;
  std::uint16_t TimestampTicks = 0;
  std::uint8_t LifeSignal = 0;
  std::uint8_t PdProtocolVersion = 0;
  std::uint8_t EndDeviceIdentifier = 0;
  std::uint8_t EthEmsCoachNumber = 0;
  std::uint16_t LengthDatagram = kPD0CMessageSize;
  std::uint16_t EthEmsPdRx = 0;
  std::uint16_t EthEmsPdTx = 0;
  std::uint8_t DhsErrorStatus = 0;  // bit set
  std::uint8_t EthEmsEnergyMeasureQuality = 0;
  std::uint8_t Reserved = 0;
  std::uint8_t EthEmsTractionEnergy = 0;
  std::uint8_t EthEmsCatenaryVoltage = 0;
  std::uint8_t EthEmsGpsQualityFlag = 0;
  std::uint8_t EthEmsTimeQualityFlag = 0;
  std::uint32_t EthEmsTimeRequestedCebd = 0;
  std::uint32_t EthEmsActiveEnergyUsed = 0;
  std::uint32_t EthEmsActiveEnergyGenerated = 0;
  std::uint32_t EnergyReactiveUsed = 0;
  std::uint32_t EnergyReactiveGenerated = 0;
  std::uint8_t GpsLatitudeDegrees = 0;
  std::uint8_t GpsLatitudeMinutes = 0;
  std::uint8_t GpsLatitudeSeconds = 0;
  std::uint8_t GpsLongitudeDegrees = 0;
  std::uint8_t GpsLongitudeMinutes = 0;
  std::uint8_t GpsLongitudeSeconds = 0;
  std::uint8_t GpsBits = 0;  // bit set
  std::uint8_t Reserved2 = 0;

  friend bool operator==(const PD0CMessage&, const PD0CMessage&) = default;
};

// MD03-0A, the request the service sends; the defaults are the constants it always sends.
struct RequestMessage {
  std::uint8_t DatagramId = 3;
  std::uint8_t ControlId = 0x0A;
  std::uint8_t SequenceNumber = 1;
  std::int32_t TimestampSeconds = 0;
  std::uint16_t TimestampTicks = 0;  // 1/65535 s
  std::uint8_t LifeSignal = 0;
  std::uint8_t MdProtocolVersion = 0;
  std::uint8_t EndDeviceIdentifier = 3;
  std::uint8_t EthEmsCoachNumber = 0;
  std::uint16_t LengthDatagram = kRequestMessageSize;
  std::uint8_t TotalNumberOfDatagrams = 0xFF;
  std::array<std::uint8_t, 14> Reserved{};

  friend bool operator==(const RequestMessage&, const RequestMessage&) = default;
};

// What a handler returns for a datagram shorter than its record: "failed to parse message".
const Error& errParseMessage();

// Each fails only when the datagram is shorter than its record.
Result<DiagMessage> decodeDiagMessage(Bytes datagram);
Result<PD0CMessage> decodePD0CMessage(Bytes datagram);
Result<RequestMessage> decodeRequestMessage(Bytes datagram);

std::array<std::uint8_t, kDiagMessageSize> encodeDiagMessage(const DiagMessage& message) noexcept;
std::array<std::uint8_t, kPD0CMessageSize> encodePD0CMessage(const PD0CMessage& message) noexcept;
std::array<std::uint8_t, kRequestMessageSize> encodeRequestMessage(
    const RequestMessage& message) noexcept;

}  // namespace korvane::dhs::v1
