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

std::int32_t UnixSeconds(system_clock::time_point t) {
  return static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

std::string Text(const v1::TextField& field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

std::string UtcText(std::int32_t seconds, std::uint16_t ticks) {
  const auto millis = static_cast<int>(ticks * 1000L / 65535);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", fmt::gmtime(static_cast<std::time_t>(seconds)),
                     millis);
}

}  // namespace

V1Dhs::V1Dhs(std::uint32_t seed) : rng_(seed) {
  energyUsed_ = static_cast<std::uint32_t>(Uniform(100'000, 900'000));
  energyGenerated_ = energyUsed_ / 8;
  reactiveUsed_ = energyUsed_ / 5;
  reactiveGenerated_ = energyUsed_ / 40;
  latitudeSeconds_ = Uniform(0, 59);
  longitudeSeconds_ = Uniform(0, 59);
}

int V1Dhs::Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

bool V1Dhs::Chance(int one_in) { return Uniform(1, one_in) == 1; }

v1::DiagMessage V1Dhs::NextMD0C(system_clock::time_point now) {
  v1::DiagMessage m;
  m.sequence_number = ++md0cSequence_;
  m.timestamp_seconds = UnixSeconds(now);
  m.timestamp_ticks = v1::GetTicks(now);
  m.life_signal = md0cLife_++;
  m.md_protocol_version = 1;
  m.end_device_identifier = 3;
  m.eth_ems_coach_number = 1;
  m.eth_ems_software_version = v1::MakeTextField("SW 2.4.1");
  m.firmware_version = v1::MakeTextField("FW 1.0.7");
  m.hardware_version = v1::MakeTextField("HW rev C");
  m.eth_ems_serial_number = v1::MakeTextField("EMS-SIM-000042");
  return m;
}

v1::PD0CMessage V1Dhs::NextPD0C(system_clock::time_point now) {
  // Faults are rare and clear again after a few datagrams.
  static constexpr std::array<std::uint8_t, 5> kStatusBits = {0x01, 0x02, 0x04, 0x10, 0x80};
  if (errorStatus_ != 0 && Chance(3)) {
    errorStatus_ = 0;
  } else if (Chance(20)) {
    errorStatus_ ^= kStatusBits[static_cast<std::size_t>(Uniform(0, kStatusBits.size() - 1))];
  }
  gpsBits_ = Chance(30) ? static_cast<std::uint8_t>(gpsBits_ & ~0x01) : std::uint8_t{0x07};

  voltage_ = std::clamp(voltage_ + Uniform(-3, 3), 120, 180);
  const int previous_traction = traction_;
  traction_ = std::clamp(traction_ + Uniform(-10, 10), 0, 255);
  energyUsed_ += static_cast<std::uint32_t>(traction_ / 4 + Uniform(0, 3));
  reactiveUsed_ += static_cast<std::uint32_t>(Uniform(0, 2));
  // Falling traction stands for braking, which feeds energy back into the line.
  if (traction_ < previous_traction) {
    energyGenerated_ += static_cast<std::uint32_t>((previous_traction - traction_) / 2);
    reactiveGenerated_ += static_cast<std::uint32_t>(Uniform(0, 1));
  }
  latitudeSeconds_ = (latitudeSeconds_ + Uniform(0, 2)) % 600;
  longitudeSeconds_ = (longitudeSeconds_ + Uniform(0, 3)) % 360;
  ++pdTx_;
  if (!Chance(25)) ++pdRx_;  // now and then a request goes missing

  v1::PD0CMessage m;
  m.sequence_number = ++pd0cSequence_;
  m.timestamp_seconds = UnixSeconds(now);
  m.timestamp_ticks = v1::GetTicks(now);
  m.life_signal = pd0cLife_++;
  m.pd_protocol_version = 1;
  m.end_device_identifier = 3;
  m.eth_ems_coach_number = 1;
  m.eth_ems_pd_rx = pdRx_;
  m.eth_ems_pd_tx = pdTx_;
  m.dhs_error_status = errorStatus_;
  m.eth_ems_energy_measure_quality = (errorStatus_ & 0x80) != 0 ? 0 : 1;
  m.eth_ems_traction_energy = static_cast<std::uint8_t>(traction_);
  m.eth_ems_catenary_voltage = static_cast<std::uint8_t>(voltage_);
  m.eth_ems_gps_quality_flag = (gpsBits_ & 0x01) != 0 ? 1 : 0;
  m.eth_ems_time_quality_flag = 1;
  // The CEBD periods are five minutes long; the DHS asks for the one just begun.
  m.eth_ems_time_requested_cebd = static_cast<std::uint32_t>(m.timestamp_seconds / 300 * 300);
  m.eth_ems_active_energy_used = energyUsed_;
  m.eth_ems_active_energy_generated = energyGenerated_;
  m.energy_reactive_used = reactiveUsed_;
  m.energy_reactive_generated = reactiveGenerated_;
  m.gps_latitude_degrees = 52;
  m.gps_latitude_minutes = static_cast<std::uint8_t>(22 + latitudeSeconds_ / 60);
  m.gps_latitude_seconds = static_cast<std::uint8_t>(latitudeSeconds_ % 60);
  m.gps_longitude_degrees = 4;
  m.gps_longitude_minutes = static_cast<std::uint8_t>(53 + longitudeSeconds_ / 60);
  m.gps_longitude_seconds = static_cast<std::uint8_t>(longitudeSeconds_ % 60);
  m.gps_bits = gpsBits_;
  return m;
}

std::vector<std::uint8_t> V1Dhs::NextBadSize() {
  static constexpr std::array<std::size_t, 6> kSizes = {68, 70, 93, 95, 30, 1};
  const std::size_t size = kSizes[badIndex_++ % kSizes.size()];
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(Uniform(0, 255));
  return bytes;
}

std::vector<std::uint8_t> V1Dhs::NextOversize() {
  std::vector<std::uint8_t> bytes(kOversizeBytes);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng_() >> 24);
  return bytes;
}

std::string Describe(const v1::DiagMessage& m) {
  return fmt::format("life={} coach={} time={} sw={:?} serial={:?}", m.life_signal,
                     m.eth_ems_coach_number, UtcText(m.timestamp_seconds, m.timestamp_ticks),
                     Text(m.eth_ems_software_version), Text(m.eth_ems_serial_number));
}

std::string Describe(const v1::PD0CMessage& m) {
  return fmt::format(
      "life={} voltage={} traction={} used={} generated={} status=0x{:02x} gps=0x{:02x} "
      "rx={} tx={}",
      m.life_signal, m.eth_ems_catenary_voltage, m.eth_ems_traction_energy,
      m.eth_ems_active_energy_used, m.eth_ems_active_energy_generated, m.dhs_error_status,
      m.gps_bits, m.eth_ems_pd_rx, m.eth_ems_pd_tx);
}

std::string DescribeRequest(Bytes datagram) {
  const auto decoded = v1::DecodeRequestMessage(datagram);
  if (!decoded) {
    return fmt::format("received {} bytes: too short for an MD03-0A request ({} bytes)",
                       datagram.size(), v1::kRequestMessageSize);
  }
  const v1::RequestMessage& r = *decoded;
  const bool is_request = r.datagram_id == 3 && r.control_id == 0x0A;
  std::string line = fmt::format(
      "received {} ({} bytes): id={} control=0x{:02x} seq={} time={} ticks={} life={} "
      "protocol={} device={} coach={} length={} total={}",
      is_request ? "MD03-0A" : "datagram", datagram.size(), r.datagram_id, r.control_id,
      r.sequence_number, UtcText(r.timestamp_seconds, r.timestamp_ticks), r.timestamp_ticks,
      r.life_signal, r.md_protocol_version, r.end_device_identifier, r.eth_ems_coach_number,
      r.length_datagram, r.total_number_of_datagrams);
  if (datagram.size() != v1::kRequestMessageSize) {
    line += fmt::format(" (an MD03-0A request has {} bytes)", v1::kRequestMessageSize);
  }
  if (!is_request) line += " (not an MD03-0A request: id 3, control 0x0a expected)";
  return line;
}

}  // namespace korvane::tools
