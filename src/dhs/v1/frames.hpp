#pragma once

// The first-generation DHS wire records: MD0C (diagnostics, 94 bytes), PD0C (process data,
// 69 bytes) and the MD03-0A request (30 bytes). Fields are packed without gaps, multi-byte
// numbers big-endian, text fields copied as they stand.
//
//   auto md0c = DecodeDiagMessage(datagram);        // Result<DiagMessage>; bytes past 94 ignored
//   auto bytes = EncodeDiagMessage(md0c.value());   // the inverse, for tests and the simulator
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
TextField MakeTextField(std::string_view text) noexcept;

// MD0C. The header defaults are plausible values for a simulator; the service tests none of them.
struct DiagMessage {
  std::uint8_t datagram_id = 0x0C;
  std::uint8_t control_id = 0;
  std::uint8_t sequence_number = 1;
  std::int32_t timestamp_seconds = 0;
  std::uint16_t timestamp_ticks = 0;
  std::uint8_t life_signal = 0;
  std::uint8_t md_protocol_version = 0;
  std::uint8_t end_device_identifier = 0;
  std::uint8_t eth_ems_coach_number = 0;
  std::uint16_t length_datagram = kDiagMessageSize;
  std::uint8_t total_number_of_datagrams = 1;
  std::array<std::uint8_t, 14> reserved{};
  TextField eth_ems_software_version{};
  TextField firmware_version{};
  TextField hardware_version{};
  TextField eth_ems_serial_number{};  // ended by a zero byte when shorter than 16

  friend bool operator==(const DiagMessage&, const DiagMessage&) = default;
};

// PD0C. Bytes 15 to 29 carry nothing the service reads; the encoder writes them as zero.
struct PD0CMessage {
  std::uint8_t datagram_id = 0x0C;
  std::uint8_t control_id = 0;
  std::uint8_t sequence_number = 1;
  std::int32_t timestamp_seconds = 0;
  std::uint16_t timestamp_ticks = 0;
  std::uint8_t life_signal = 0;
  std::uint8_t pd_protocol_version = 0;
  std::uint8_t end_device_identifier = 0;
  std::uint8_t eth_ems_coach_number = 0;
  std::uint16_t length_datagram = kPD0CMessageSize;
  std::uint16_t eth_ems_pd_rx = 0;
  std::uint16_t eth_ems_pd_tx = 0;
  std::uint8_t dhs_error_status = 0;  // bit set
  std::uint8_t eth_ems_energy_measure_quality = 0;
  std::uint8_t reserved = 0;
  std::uint8_t eth_ems_traction_energy = 0;
  std::uint8_t eth_ems_catenary_voltage = 0;
  std::uint8_t eth_ems_gps_quality_flag = 0;
  std::uint8_t eth_ems_time_quality_flag = 0;
  std::uint32_t eth_ems_time_requested_cebd = 0;
  std::uint32_t eth_ems_active_energy_used = 0;
  std::uint32_t eth_ems_active_energy_generated = 0;
  std::uint32_t energy_reactive_used = 0;
  std::uint32_t energy_reactive_generated = 0;
  std::uint8_t gps_latitude_degrees = 0;
  std::uint8_t gps_latitude_minutes = 0;
  std::uint8_t gps_latitude_seconds = 0;
  std::uint8_t gps_longitude_degrees = 0;
  std::uint8_t gps_longitude_minutes = 0;
  std::uint8_t gps_longitude_seconds = 0;
  std::uint8_t gps_bits = 0;  // bit set
  std::uint8_t reserved2 = 0;

  friend bool operator==(const PD0CMessage&, const PD0CMessage&) = default;
};

// MD03-0A, the request the service sends; the defaults are the constants it always sends.
struct RequestMessage {
  std::uint8_t datagram_id = 3;
  std::uint8_t control_id = 0x0A;
  std::uint8_t sequence_number = 1;
  std::int32_t timestamp_seconds = 0;
  std::uint16_t timestamp_ticks = 0;  // 1/65535 s
  std::uint8_t life_signal = 0;
  std::uint8_t md_protocol_version = 0;
  std::uint8_t end_device_identifier = 3;
  std::uint8_t eth_ems_coach_number = 0;
  std::uint16_t length_datagram = kRequestMessageSize;
  std::uint8_t total_number_of_datagrams = 0xFF;
  std::array<std::uint8_t, 14> reserved{};

  friend bool operator==(const RequestMessage&, const RequestMessage&) = default;
};

// What a handler returns for a datagram shorter than its record: "failed to parse message".
extern const Error kErrParseMessage;

// The decoders' error for `got` bytes where a record needs `want`:
// "unexpected end of datagram: 93 of 94 bytes".
Error ShortDatagramError(std::size_t got, std::size_t want);

// Each record from the front of a datagram; fails only when the datagram is shorter than it.
Result<DiagMessage> DecodeDiagMessage(Bytes datagram);
Result<PD0CMessage> DecodePD0CMessage(Bytes datagram);
Result<RequestMessage> DecodeRequestMessage(Bytes datagram);

std::array<std::uint8_t, kDiagMessageSize> EncodeDiagMessage(const DiagMessage& message) noexcept;
std::array<std::uint8_t, kPD0CMessageSize> EncodePD0CMessage(const PD0CMessage& message) noexcept;
std::array<std::uint8_t, kRequestMessageSize> EncodeRequestMessage(
    const RequestMessage& message) noexcept;

}  // namespace korvane::dhs::v1
