/*
 * Makes up two kinds of telemetry record, datagrams of wrong sizes and printable summaries. The
 * simulated state lives in one object: each PD0C call first moves that state one step and then
 * copies it into a fresh record, while an MD0C call touches only its own sequence and life
 * counters. The random draws share one engine, so the order of calls decides what each one gets,
 * and the same seed with the same calls repeats a run. The describe functions use none of that
 * state.
 */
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
  // A field filled to its last byte holds no zero; std::find then returns the end and the whole
  // field is taken.
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

std::string UTCText(std::int32_t seconds, std::uint16_t ticks) {
  const auto millis = static_cast<int>(ticks * 1000L / 65535);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", fmt::gmtime(static_cast<std::time_t>(seconds)),
                     millis);
}

}  // namespace

V1DHS::V1DHS(std::uint32_t seed) : rng_(seed) {
  energy_used_ = static_cast<std::uint32_t>(Uniform(100'000, 900'000));
  // The other counters start as shares of the one random figure: 400,000 used gives 50,000
  // generated, 80,000 reactive used and 10,000 reactive generated.
  energy_generated_ = energy_used_ / 8;
  reactive_used_ = energy_used_ / 5;
  reactive_generated_ = energy_used_ / 40;
  latitude_seconds_ = Uniform(0, 59);
  longitude_seconds_ = Uniform(0, 59);
}

int V1DHS::Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

// Both bounds are inclusive, so one of one_in equally likely outcomes counts. one_in must be at
// least 1, and Chance(1) is true every time.
bool V1DHS::Chance(int one_in) { return Uniform(1, one_in) == 1; }

v1::MD0CMessage V1DHS::NextMD0C(system_clock::time_point now) {
  v1::MD0CMessage m;
  // Pre-increment makes the first sequence number 1, while the post-increment below makes the
  // first life signal 0; both are bytes and go from 255 back to 0.
  m.sequence_number = ++md0c_sequence_;
  m.timestamp_seconds = UnixSeconds(now);
  m.timestamp_ticks = v1::GetTicks(now);
  m.life_signal = md0c_life_++;
  m.protocol_version = 1;
  m.end_device_identifier = 3;
  m.eth_ems_coach_number = 1;
  m.eth_ems_software_version = v1::MakeTextField("SW 2.4.1");
  m.firmware_version = v1::MakeTextField("FW 1.0.7");
  m.hardware_version = v1::MakeTextField("HW rev C");
  m.eth_ems_serial_number = v1::MakeTextField("EMS-SIM-000042");
  return m;
}

v1::PD0CMessage V1DHS::NextPD0C(system_clock::time_point now) {
  // Faults are rare and clear again after a few datagrams.
  static constexpr std::array<std::uint8_t, 5> kStatusBits = {0x01, 0x02, 0x04, 0x10, 0x80};
  // A pending fault clears with a chance of one in three; if it stays, the second branch may still
  // flip a bit. The XOR can therefore add a second fault (0x04 becomes 0x84) or clear the first
  // one (0x04 becomes 0).
  if (error_status_ != 0 && Chance(3)) {
    error_status_ = 0;
  } else if (Chance(20)) {
    error_status_ ^= kStatusBits[static_cast<std::size_t>(Uniform(0, kStatusBits.size() - 1))];
  }
  // A dropout clears only bit 0 (0x07 becomes 0x06), and the next call without one sets all three
  // bits again.
  gps_bits_ = Chance(30) ? static_cast<std::uint8_t>(gps_bits_ & ~0x01) : std::uint8_t{0x07};

  voltage_ = std::clamp(voltage_ + Uniform(-3, 3), 120, 180);
  const int previous_traction = traction_;
  // The limits are those of a byte, so the cast into the record loses nothing.
  traction_ = std::clamp(traction_ + Uniform(-10, 10), 0, 255);
  energy_used_ += static_cast<std::uint32_t>(traction_ / 4 + Uniform(0, 3));
  reactive_used_ += static_cast<std::uint32_t>(Uniform(0, 2));
  // Falling traction stands for braking, which feeds energy back into the line.
  if (traction_ < previous_traction) {
    // A fall from 47 to 40 adds 7 / 2 = 3; a fall of 1 adds nothing.
    energy_generated_ += static_cast<std::uint32_t>((previous_traction - traction_) / 2);
    reactive_generated_ += static_cast<std::uint32_t>(Uniform(0, 1));
  }
  // The modulus restarts the strip: 599 + 2 gives 1. It also holds the minutes to 22 to 31 here
  // and 53 to 58 for longitude, so no carry into the degrees is needed.
  latitude_seconds_ = (latitude_seconds_ + Uniform(0, 2)) % 600;
  longitude_seconds_ = (longitude_seconds_ + Uniform(0, 3)) % 360;
  ++pd_tx_;
  if (!Chance(25)) ++pd_rx_;  // now and then a request goes missing

  v1::PD0CMessage m;
  m.sequence_number = ++pd0c_sequence_;
  m.timestamp_seconds = UnixSeconds(now);
  m.timestamp_ticks = v1::GetTicks(now);
  m.life_signal = pd0c_life_++;
  m.protocol_version = 1;
  m.end_device_identifier = 3;
  m.eth_ems_coach_number = 1;
  m.eth_ems_pd_rx = pd_rx_;
  m.eth_ems_pd_tx = pd_tx_;
  m.dhs_error_status = error_status_;
  m.eth_ems_energy_measure_quality = (error_status_ & 0x80) != 0 ? 0 : 1;
  m.eth_ems_traction_energy = static_cast<std::uint8_t>(traction_);
  m.eth_ems_catenary_voltage = static_cast<std::uint8_t>(voltage_);
  m.eth_ems_gps_quality_flag = (gps_bits_ & 0x01) != 0 ? 1 : 0;
  m.eth_ems_time_quality_flag = 1;
  // The CEBD periods are five minutes long; the DHS asks for the one just begun.
  m.eth_ems_time_requested_cebd = static_cast<std::uint32_t>(m.timestamp_seconds / 300 * 300);
  m.eth_ems_active_energy_used = energy_used_;
  m.eth_ems_active_energy_generated = energy_generated_;
  m.energy_reactive_used = reactive_used_;
  m.energy_reactive_generated = reactive_generated_;
  m.gps_latitude_degrees = 52;
  m.gps_latitude_minutes = static_cast<std::uint8_t>(22 + latitude_seconds_ / 60);
  m.gps_latitude_seconds = static_cast<std::uint8_t>(latitude_seconds_ % 60);
  m.gps_longitude_degrees = 4;
  m.gps_longitude_minutes = static_cast<std::uint8_t>(53 + longitude_seconds_ / 60);
  m.gps_longitude_seconds = static_cast<std::uint8_t>(longitude_seconds_ % 60);
  m.gps_bits = gps_bits_;
  return m;
}

std::vector<std::uint8_t> V1DHS::NextBadSize() {
  static constexpr std::array<std::size_t, 6> kSizes = {68, 70, 93, 95, 30, 1};
  const std::size_t size = kSizes[bad_index_++ % kSizes.size()];
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(Uniform(0, 255));
  return bytes;
}

std::vector<std::uint8_t> V1DHS::NextOversize() {
  std::vector<std::uint8_t> bytes(kOversizeBytes);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng_() >> 24);
  return bytes;
}

std::string Describe(const v1::MD0CMessage& m) {
  // The {:?} format quotes and escapes the text, so a control character in it cannot break the
  // one-line output.
  return fmt::format("life={} coach={} time={} sw={:?} serial={:?}", m.life_signal,
                     m.eth_ems_coach_number, UTCText(m.timestamp_seconds, m.timestamp_ticks),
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
      r.sequence_number, UTCText(r.timestamp_seconds, r.timestamp_ticks), r.timestamp_ticks,
      r.life_signal, r.protocol_version, r.end_device_identifier, r.eth_ems_coach_number,
      r.length_datagram, r.total_number_of_datagrams);
  // Only a datagram that fails to decode has returned above; one that decodes but has another size
  // is still printed field by field, with this note added.
  if (datagram.size() != v1::kRequestMessageSize) {
    line += fmt::format(" (an MD03-0A request has {} bytes)", v1::kRequestMessageSize);
  }
  if (!is_request) line += " (not an MD03-0A request: id 3, control 0x0a expected)";
  return line;
}

}  // namespace korvane::tools
