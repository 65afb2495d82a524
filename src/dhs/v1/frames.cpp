#include "dhs/v1/frames.hpp"

#include <algorithm>

#include "dhs/v1/detail/big_endian.hpp"

namespace korvane::dhs::v1 {

using namespace detail;

namespace {

Error ShortDatagram(std::size_t got, std::size_t want) {
  return Errorf("unexpected end of datagram: {} of {} bytes", got, want);
}

template <std::size_t N>
void ReadBytes(const std::uint8_t* p, std::size_t at, std::array<std::uint8_t, N>& out) noexcept {
  std::copy_n(p + at, N, out.begin());
}

template <std::size_t N>
void WriteBytes(std::uint8_t* p, std::size_t at, const std::array<std::uint8_t, N>& in) noexcept {
  std::copy_n(in.begin(), N, p + at);
}

}  // namespace

const Error& ErrParseMessage() {
  static const Error kErr("failed to parse message");
  return kErr;
}

TextField MakeTextField(std::string_view text) noexcept {
  TextField field{};
  std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
  return field;
}

Result<DiagMessage> DecodeDiagMessage(Bytes datagram) {
  if (datagram.size() < kDiagMessageSize)
    return Fail(ShortDatagram(datagram.size(), kDiagMessageSize));
  const std::uint8_t* p = datagram.data();
  DiagMessage m;
  m.datagram_id = ReadU8(p, 0);
  m.control_id = ReadU8(p, 1);
  m.sequence_number = ReadU8(p, 2);
  m.timestamp_seconds = ReadI32(p, 3);
  m.timestamp_ticks = ReadU16(p, 7);
  m.life_signal = ReadU8(p, 9);
  m.md_protocol_version = ReadU8(p, 10);
  m.end_device_identifier = ReadU8(p, 11);
  m.eth_ems_coach_number = ReadU8(p, 12);
  m.length_datagram = ReadU16(p, 13);
  m.total_number_of_datagrams = ReadU8(p, 15);
  ReadBytes(p, 16, m.reserved);
  ReadBytes(p, 30, m.eth_ems_software_version);
  ReadBytes(p, 46, m.firmware_version);
  ReadBytes(p, 62, m.hardware_version);
  ReadBytes(p, 78, m.eth_ems_serial_number);
  return m;
}

Result<PD0CMessage> DecodePD0CMessage(Bytes datagram) {
  if (datagram.size() < kPD0CMessageSize)
    return Fail(ShortDatagram(datagram.size(), kPD0CMessageSize));
  const std::uint8_t* p = datagram.data();
  PD0CMessage m;
  m.datagram_id = ReadU8(p, 0);
  m.control_id = ReadU8(p, 1);
  m.sequence_number = ReadU8(p, 2);
  m.timestamp_seconds = ReadI32(p, 3);
  m.timestamp_ticks = ReadU16(p, 7);
  m.life_signal = ReadU8(p, 9);
  m.pd_protocol_version = ReadU8(p, 10);
  m.end_device_identifier = ReadU8(p, 11);
  m.eth_ems_coach_number = ReadU8(p, 12);
  m.length_datagram = ReadU16(p, 13);
  m.eth_ems_pd_rx = ReadU16(p, 30);
  m.eth_ems_pd_tx = ReadU16(p, 32);
  m.dhs_error_status = ReadU8(p, 34);
  m.eth_ems_energy_measure_quality = ReadU8(p, 35);
  m.reserved = ReadU8(p, 36);
  m.eth_ems_traction_energy = ReadU8(p, 37);
  m.eth_ems_catenary_voltage = ReadU8(p, 38);
  m.eth_ems_gps_quality_flag = ReadU8(p, 39);
  m.eth_ems_time_quality_flag = ReadU8(p, 40);
  m.eth_ems_time_requested_cebd = ReadU32(p, 41);
  m.eth_ems_active_energy_used = ReadU32(p, 45);
  m.eth_ems_active_energy_generated = ReadU32(p, 49);
  m.energy_reactive_used = ReadU32(p, 53);
  m.energy_reactive_generated = ReadU32(p, 57);
  m.gps_latitude_degrees = ReadU8(p, 61);
  m.gps_latitude_minutes = ReadU8(p, 62);
  m.gps_latitude_seconds = ReadU8(p, 63);
  m.gps_longitude_degrees = ReadU8(p, 64);
  m.gps_longitude_minutes = ReadU8(p, 65);
  m.gps_longitude_seconds = ReadU8(p, 66);
  m.gps_bits = ReadU8(p, 67);
  m.reserved2 = ReadU8(p, 68);
  return m;
}

Result<RequestMessage> DecodeRequestMessage(Bytes datagram) {
  if (datagram.size() < kRequestMessageSize) {
    return Fail(ShortDatagram(datagram.size(), kRequestMessageSize));
  }
  const std::uint8_t* p = datagram.data();
  RequestMessage m;
  m.datagram_id = ReadU8(p, 0);
  m.control_id = ReadU8(p, 1);
  m.sequence_number = ReadU8(p, 2);
  m.timestamp_seconds = ReadI32(p, 3);
  m.timestamp_ticks = ReadU16(p, 7);
  m.life_signal = ReadU8(p, 9);
  m.md_protocol_version = ReadU8(p, 10);
  m.end_device_identifier = ReadU8(p, 11);
  m.eth_ems_coach_number = ReadU8(p, 12);
  m.length_datagram = ReadU16(p, 13);
  m.total_number_of_datagrams = ReadU8(p, 15);
  ReadBytes(p, 16, m.reserved);
  return m;
}

std::array<std::uint8_t, kDiagMessageSize> EncodeDiagMessage(const DiagMessage& m) noexcept {
  std::array<std::uint8_t, kDiagMessageSize> out{};
  std::uint8_t* p = out.data();
  WriteU8(p, 0, m.datagram_id);
  WriteU8(p, 1, m.control_id);
  WriteU8(p, 2, m.sequence_number);
  WriteI32(p, 3, m.timestamp_seconds);
  WriteU16(p, 7, m.timestamp_ticks);
  WriteU8(p, 9, m.life_signal);
  WriteU8(p, 10, m.md_protocol_version);
  WriteU8(p, 11, m.end_device_identifier);
  WriteU8(p, 12, m.eth_ems_coach_number);
  WriteU16(p, 13, m.length_datagram);
  WriteU8(p, 15, m.total_number_of_datagrams);
  WriteBytes(p, 16, m.reserved);
  WriteBytes(p, 30, m.eth_ems_software_version);
  WriteBytes(p, 46, m.firmware_version);
  WriteBytes(p, 62, m.hardware_version);
  WriteBytes(p, 78, m.eth_ems_serial_number);
  return out;
}

std::array<std::uint8_t, kPD0CMessageSize> EncodePD0CMessage(const PD0CMessage& m) noexcept {
  std::array<std::uint8_t, kPD0CMessageSize> out{};
  std::uint8_t* p = out.data();
  WriteU8(p, 0, m.datagram_id);
  WriteU8(p, 1, m.control_id);
  WriteU8(p, 2, m.sequence_number);
  WriteI32(p, 3, m.timestamp_seconds);
  WriteU16(p, 7, m.timestamp_ticks);
  WriteU8(p, 9, m.life_signal);
  WriteU8(p, 10, m.pd_protocol_version);
  WriteU8(p, 11, m.end_device_identifier);
  WriteU8(p, 12, m.eth_ems_coach_number);
  WriteU16(p, 13, m.length_datagram);
  WriteU16(p, 30, m.eth_ems_pd_rx);
  WriteU16(p, 32, m.eth_ems_pd_tx);
  WriteU8(p, 34, m.dhs_error_status);
  WriteU8(p, 35, m.eth_ems_energy_measure_quality);
  WriteU8(p, 36, m.reserved);
  WriteU8(p, 37, m.eth_ems_traction_energy);
  WriteU8(p, 38, m.eth_ems_catenary_voltage);
  WriteU8(p, 39, m.eth_ems_gps_quality_flag);
  WriteU8(p, 40, m.eth_ems_time_quality_flag);
  WriteU32(p, 41, m.eth_ems_time_requested_cebd);
  WriteU32(p, 45, m.eth_ems_active_energy_used);
  WriteU32(p, 49, m.eth_ems_active_energy_generated);
  WriteU32(p, 53, m.energy_reactive_used);
  WriteU32(p, 57, m.energy_reactive_generated);
  WriteU8(p, 61, m.gps_latitude_degrees);
  WriteU8(p, 62, m.gps_latitude_minutes);
  WriteU8(p, 63, m.gps_latitude_seconds);
  WriteU8(p, 64, m.gps_longitude_degrees);
  WriteU8(p, 65, m.gps_longitude_minutes);
  WriteU8(p, 66, m.gps_longitude_seconds);
  WriteU8(p, 67, m.gps_bits);
  WriteU8(p, 68, m.reserved2);
  return out;
}

std::array<std::uint8_t, kRequestMessageSize> EncodeRequestMessage(
    const RequestMessage& m) noexcept {
  std::array<std::uint8_t, kRequestMessageSize> out{};
  std::uint8_t* p = out.data();
  WriteU8(p, 0, m.datagram_id);
  WriteU8(p, 1, m.control_id);
  WriteU8(p, 2, m.sequence_number);
  WriteI32(p, 3, m.timestamp_seconds);
  WriteU16(p, 7, m.timestamp_ticks);
  WriteU8(p, 9, m.life_signal);
  WriteU8(p, 10, m.md_protocol_version);
  WriteU8(p, 11, m.end_device_identifier);
  WriteU8(p, 12, m.eth_ems_coach_number);
  WriteU16(p, 13, m.length_datagram);
  WriteU8(p, 15, m.total_number_of_datagrams);
  WriteBytes(p, 16, m.reserved);
  return out;
}

}  // namespace korvane::dhs::v1
