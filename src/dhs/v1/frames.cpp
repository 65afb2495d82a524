#include "dhs/v1/frames.hpp"

#include <algorithm>

#include "dhs/shared/fields.hpp"

namespace korvane::dhs::v1 {

Error ShortDatagramError(std::size_t got, std::size_t want) {
  return Errorf("unexpected end of datagram: {} of {} bytes", got, want);
}

const Error kErrParseMessage("failed to parse message");

TextField MakeTextField(std::string_view text) noexcept {
  TextField field{};
  std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
  return field;
}

namespace {

// Each record from exactly its bytes.
DiagMessage DecodeDiag(std::span<const std::uint8_t, kDiagMessageSize> b) noexcept {
  const FieldReader f(b);
  DiagMessage m;
  m.datagram_id = f.U8<0>();
  m.control_id = f.U8<1>();
  m.sequence_number = f.U8<2>();
  m.timestamp_seconds = f.I32<3>();
  m.timestamp_ticks = f.U16<7>();
  m.life_signal = f.U8<9>();
  m.md_protocol_version = f.U8<10>();
  m.end_device_identifier = f.U8<11>();
  m.eth_ems_coach_number = f.U8<12>();
  m.length_datagram = f.U16<13>();
  m.total_number_of_datagrams = f.U8<15>();
  m.reserved = f.Raw<16, 14>();
  m.eth_ems_software_version = f.Raw<30, 16>();
  m.firmware_version = f.Raw<46, 16>();
  m.hardware_version = f.Raw<62, 16>();
  m.eth_ems_serial_number = f.Raw<78, 16>();
  return m;
}

PD0CMessage DecodePD0C(std::span<const std::uint8_t, kPD0CMessageSize> b) noexcept {
  const FieldReader f(b);
  PD0CMessage m;
  m.datagram_id = f.U8<0>();
  m.control_id = f.U8<1>();
  m.sequence_number = f.U8<2>();
  m.timestamp_seconds = f.I32<3>();
  m.timestamp_ticks = f.U16<7>();
  m.life_signal = f.U8<9>();
  m.pd_protocol_version = f.U8<10>();
  m.end_device_identifier = f.U8<11>();
  m.eth_ems_coach_number = f.U8<12>();
  m.length_datagram = f.U16<13>();
  m.eth_ems_pd_rx = f.U16<30>();
  m.eth_ems_pd_tx = f.U16<32>();
  m.dhs_error_status = f.U8<34>();
  m.eth_ems_energy_measure_quality = f.U8<35>();
  m.reserved = f.U8<36>();
  m.eth_ems_traction_energy = f.U8<37>();
  m.eth_ems_catenary_voltage = f.U8<38>();
  m.eth_ems_gps_quality_flag = f.U8<39>();
  m.eth_ems_time_quality_flag = f.U8<40>();
  m.eth_ems_time_requested_cebd = f.U32<41>();
  m.eth_ems_active_energy_used = f.U32<45>();
  m.eth_ems_active_energy_generated = f.U32<49>();
  m.energy_reactive_used = f.U32<53>();
  m.energy_reactive_generated = f.U32<57>();
  m.gps_latitude_degrees = f.U8<61>();
  m.gps_latitude_minutes = f.U8<62>();
  m.gps_latitude_seconds = f.U8<63>();
  m.gps_longitude_degrees = f.U8<64>();
  m.gps_longitude_minutes = f.U8<65>();
  m.gps_longitude_seconds = f.U8<66>();
  m.gps_bits = f.U8<67>();
  m.reserved2 = f.U8<68>();
  return m;
}

RequestMessage DecodeRequest(std::span<const std::uint8_t, kRequestMessageSize> b) noexcept {
  const FieldReader f(b);
  RequestMessage m;
  m.datagram_id = f.U8<0>();
  m.control_id = f.U8<1>();
  m.sequence_number = f.U8<2>();
  m.timestamp_seconds = f.I32<3>();
  m.timestamp_ticks = f.U16<7>();
  m.life_signal = f.U8<9>();
  m.md_protocol_version = f.U8<10>();
  m.end_device_identifier = f.U8<11>();
  m.eth_ems_coach_number = f.U8<12>();
  m.length_datagram = f.U16<13>();
  m.total_number_of_datagrams = f.U8<15>();
  m.reserved = f.Raw<16, 14>();
  return m;
}

// The record from the front of `datagram`; bytes past it are ignored.
template <std::size_t N, typename Record>
Result<Record> DecodeFront(Bytes datagram,
                           Record (*decode)(std::span<const std::uint8_t, N>) noexcept) {
  if (datagram.size() < N) return Fail(ShortDatagramError(datagram.size(), N));
  return decode(datagram.first<N>());
}

}  // namespace

Result<DiagMessage> DecodeDiagMessage(Bytes datagram) {
  return DecodeFront<kDiagMessageSize>(datagram, DecodeDiag);
}

Result<PD0CMessage> DecodePD0CMessage(Bytes datagram) {
  return DecodeFront<kPD0CMessageSize>(datagram, DecodePD0C);
}

Result<RequestMessage> DecodeRequestMessage(Bytes datagram) {
  return DecodeFront<kRequestMessageSize>(datagram, DecodeRequest);
}

std::array<std::uint8_t, kDiagMessageSize> EncodeDiagMessage(const DiagMessage& m) noexcept {
  FieldWriter<kDiagMessageSize> f;
  f.U8<0>(m.datagram_id);
  f.U8<1>(m.control_id);
  f.U8<2>(m.sequence_number);
  f.I32<3>(m.timestamp_seconds);
  f.U16<7>(m.timestamp_ticks);
  f.U8<9>(m.life_signal);
  f.U8<10>(m.md_protocol_version);
  f.U8<11>(m.end_device_identifier);
  f.U8<12>(m.eth_ems_coach_number);
  f.U16<13>(m.length_datagram);
  f.U8<15>(m.total_number_of_datagrams);
  f.Raw<16>(m.reserved);
  f.Raw<30>(m.eth_ems_software_version);
  f.Raw<46>(m.firmware_version);
  f.Raw<62>(m.hardware_version);
  f.Raw<78>(m.eth_ems_serial_number);
  return f.bytes;
}

std::array<std::uint8_t, kPD0CMessageSize> EncodePD0CMessage(const PD0CMessage& m) noexcept {
  FieldWriter<kPD0CMessageSize> f;
  f.U8<0>(m.datagram_id);
  f.U8<1>(m.control_id);
  f.U8<2>(m.sequence_number);
  f.I32<3>(m.timestamp_seconds);
  f.U16<7>(m.timestamp_ticks);
  f.U8<9>(m.life_signal);
  f.U8<10>(m.pd_protocol_version);
  f.U8<11>(m.end_device_identifier);
  f.U8<12>(m.eth_ems_coach_number);
  f.U16<13>(m.length_datagram);
  f.U16<30>(m.eth_ems_pd_rx);
  f.U16<32>(m.eth_ems_pd_tx);
  f.U8<34>(m.dhs_error_status);
  f.U8<35>(m.eth_ems_energy_measure_quality);
  f.U8<36>(m.reserved);
  f.U8<37>(m.eth_ems_traction_energy);
  f.U8<38>(m.eth_ems_catenary_voltage);
  f.U8<39>(m.eth_ems_gps_quality_flag);
  f.U8<40>(m.eth_ems_time_quality_flag);
  f.U32<41>(m.eth_ems_time_requested_cebd);
  f.U32<45>(m.eth_ems_active_energy_used);
  f.U32<49>(m.eth_ems_active_energy_generated);
  f.U32<53>(m.energy_reactive_used);
  f.U32<57>(m.energy_reactive_generated);
  f.U8<61>(m.gps_latitude_degrees);
  f.U8<62>(m.gps_latitude_minutes);
  f.U8<63>(m.gps_latitude_seconds);
  f.U8<64>(m.gps_longitude_degrees);
  f.U8<65>(m.gps_longitude_minutes);
  f.U8<66>(m.gps_longitude_seconds);
  f.U8<67>(m.gps_bits);
  f.U8<68>(m.reserved2);
  return f.bytes;
}

std::array<std::uint8_t, kRequestMessageSize> EncodeRequestMessage(
    const RequestMessage& m) noexcept {
  FieldWriter<kRequestMessageSize> f;
  f.U8<0>(m.datagram_id);
  f.U8<1>(m.control_id);
  f.U8<2>(m.sequence_number);
  f.I32<3>(m.timestamp_seconds);
  f.U16<7>(m.timestamp_ticks);
  f.U8<9>(m.life_signal);
  f.U8<10>(m.md_protocol_version);
  f.U8<11>(m.end_device_identifier);
  f.U8<12>(m.eth_ems_coach_number);
  f.U16<13>(m.length_datagram);
  f.U8<15>(m.total_number_of_datagrams);
  f.Raw<16>(m.reserved);
  return f.bytes;
}

}  // namespace korvane::dhs::v1
