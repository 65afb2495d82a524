#pragma once

// The first-generation DHS wire records: MD0C (diagnostics, 94 bytes), PD0C (process data,
// 69 bytes) and the MD03-0A request (30 bytes). Fields follow each other without gaps (but for
// PD0C's unused bytes 15 to 29), multi-byte numbers big-endian, text fields copied as they stand.
// All three start with the same header.
//
//   auto md0c = DecodeMD0CMessage(datagram);        // Result<MD0CMessage>; bytes past 94 ignored
//   auto bytes = EncodeMD0CMessage(md0c.value());   // the inverse, for tests and the simulator
// Decoding reads the datagram in place and never allocates on success.
// Thread-safety: plain values and pure functions.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "common/error.hpp"
#include "dhs/shared/fields.hpp"
#include "dhs/shared/handlers.hpp"

namespace korvane::dhs::v1 {

inline constexpr std::size_t kMD0CMessageSize = 94;
inline constexpr std::size_t kPD0CMessageSize = 69;
inline constexpr std::size_t kRequestMessageSize = 30;

using TextField = std::array<std::uint8_t, 16>;

// `text` as a 16-byte field, cut at 16 bytes or padded with zero bytes.
TextField MakeTextField(std::string_view text) noexcept;

// The 15 bytes every first-generation message starts with.
struct MessageHeader {
  std::uint8_t datagram_id = 0;
  std::uint8_t control_id = 0;
  std::uint8_t sequence_number = 1;
  std::int32_t timestamp_seconds = 0;
  std::uint16_t timestamp_ticks = 0;  // 1/65535 s
  std::uint8_t life_signal = 0;
  std::uint8_t protocol_version = 0;
  std::uint8_t end_device_identifier = 0;
  std::uint8_t eth_ems_coach_number = 0;
  std::uint16_t length_datagram = 0;

  friend bool operator==(const MessageHeader&, const MessageHeader&) = default;
};

// Message data (MD0C, MD03-0A) go on with a datagram count and 14 reserved bytes.
struct MDHeader : MessageHeader {
  std::uint8_t total_number_of_datagrams = 1;
  std::array<std::uint8_t, 14> reserved{};

  friend bool operator==(const MDHeader&, const MDHeader&) = default;
};

// MD0C. The header defaults are plausible values for a simulator; the service tests none of them.
struct MD0CMessage : MDHeader {
  static constexpr std::size_t kSize = kMD0CMessageSize;

  constexpr MD0CMessage() noexcept {
    datagram_id = 0x0C;
    length_datagram = kSize;
  }

  TextField eth_ems_software_version{};
  TextField firmware_version{};
  TextField hardware_version{};
  TextField eth_ems_serial_number{};  // ended by a zero byte when shorter than 16

  friend bool operator==(const MD0CMessage&, const MD0CMessage&) = default;
};

// PD0C. Bytes 15 to 29 carry nothing the service reads; the encoder writes them as zero.
struct PD0CMessage : MessageHeader {
  static constexpr std::size_t kSize = kPD0CMessageSize;

  constexpr PD0CMessage() noexcept {
    datagram_id = 0x0C;
    length_datagram = kSize;
  }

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
struct RequestMessage : MDHeader {
  static constexpr std::size_t kSize = kRequestMessageSize;

  constexpr RequestMessage() noexcept {
    datagram_id = 3;
    control_id = 0x0A;
    end_device_identifier = 3;
    length_datagram = kSize;
    total_number_of_datagrams = 0xFF;
  }

  friend bool operator==(const RequestMessage&, const RequestMessage&) = default;
};

// The wire layouts, each field at its offset (dhs/shared/fields.hpp); a message's header first.
template <typename V, typename M>
  requires std::derived_from<std::remove_const_t<M>, MessageHeader>
constexpr void DescribeMessageHeader(V& v, M& m) {
  v(At<0>{}, m.datagram_id);
  v(At<1>{}, m.control_id);
  v(At<2>{}, m.sequence_number);
  v(At<3>{}, m.timestamp_seconds);
  v(At<7>{}, m.timestamp_ticks);
  v(At<9>{}, m.life_signal);
  v(At<10>{}, m.protocol_version);
  v(At<11>{}, m.end_device_identifier);
  v(At<12>{}, m.eth_ems_coach_number);
  v(At<13>{}, m.length_datagram);
}

template <typename V, typename M>
  requires std::derived_from<std::remove_const_t<M>, MDHeader>
constexpr void DescribeMDHeader(V& v, M& m) {
  DescribeMessageHeader(v, m);
  v(At<15>{}, m.total_number_of_datagrams);
  v(At<16>{}, m.reserved);
}

template <typename V>
constexpr void Describe(V& v, RecordRef<MD0CMessage> auto& m) {
  DescribeMDHeader(v, m);
  v(At<30>{}, m.eth_ems_software_version);
  v(At<46>{}, m.firmware_version);
  v(At<62>{}, m.hardware_version);
  v(At<78>{}, m.eth_ems_serial_number);
}

template <typename V>
constexpr void Describe(V& v, RecordRef<PD0CMessage> auto& m) {
  DescribeMessageHeader(v, m);
  v(At<30>{}, m.eth_ems_pd_rx);
  v(At<32>{}, m.eth_ems_pd_tx);
  v(At<34>{}, m.dhs_error_status);
  v(At<35>{}, m.eth_ems_energy_measure_quality);
  v(At<36>{}, m.reserved);
  v(At<37>{}, m.eth_ems_traction_energy);
  v(At<38>{}, m.eth_ems_catenary_voltage);
  v(At<39>{}, m.eth_ems_gps_quality_flag);
  v(At<40>{}, m.eth_ems_time_quality_flag);
  v(At<41>{}, m.eth_ems_time_requested_cebd);
  v(At<45>{}, m.eth_ems_active_energy_used);
  v(At<49>{}, m.eth_ems_active_energy_generated);
  v(At<53>{}, m.energy_reactive_used);
  v(At<57>{}, m.energy_reactive_generated);
  v(At<61>{}, m.gps_latitude_degrees);
  v(At<62>{}, m.gps_latitude_minutes);
  v(At<63>{}, m.gps_latitude_seconds);
  v(At<64>{}, m.gps_longitude_degrees);
  v(At<65>{}, m.gps_longitude_minutes);
  v(At<66>{}, m.gps_longitude_seconds);
  v(At<67>{}, m.gps_bits);
  v(At<68>{}, m.reserved2);
}

template <typename V>
constexpr void Describe(V& v, RecordRef<RequestMessage> auto& m) {
  DescribeMDHeader(v, m);
}

// What a handler returns for a datagram shorter than its record: "failed to parse message".
extern const Error kErrParseMessage;

// The decoders' error for `got` bytes where a record needs `want`:
// "unexpected end of datagram: 93 of 94 bytes".
Error ShortDatagramError(std::size_t got, std::size_t want);

// Each record from the front of a datagram; fails only when the datagram is shorter than it.
Result<MD0CMessage> DecodeMD0CMessage(Bytes datagram);
Result<PD0CMessage> DecodePD0CMessage(Bytes datagram);
Result<RequestMessage> DecodeRequestMessage(Bytes datagram);

std::array<std::uint8_t, kMD0CMessageSize> EncodeMD0CMessage(const MD0CMessage& message) noexcept;
std::array<std::uint8_t, kPD0CMessageSize> EncodePD0CMessage(const PD0CMessage& message) noexcept;
std::array<std::uint8_t, kRequestMessageSize> EncodeRequestMessage(
    const RequestMessage& message) noexcept;

}  // namespace korvane::dhs::v1
