/*
 * Turns a decoded diagnostic block into named property values and wraps the two block readers with
 * a debug line. Names and values are two arrays of the same length, joined by index alone when a
 * document is filled. Nothing but that order ties a value to its name, so a property must be
 * added, moved or removed in both arrays at the same place.
 */
#include "dhs/v2/fdu_blocks.hpp"

#include <charconv>
#include <string_view>

#include "dhs/shared/handlers.hpp"
#include "logging/log.hpp"

namespace korvane::dhs::v2 {

namespace dst = devicestatus;
using dst::PropertyName;
using dst::PropertyValue;

namespace {

// Cuts zero bytes from the end only: "DHS00042" followed by eight zeros gives length 8, while a
// zero between other bytes stays. The view points into `id` and must not outlive it.
std::string_view IdentifierOf(const std::array<std::uint8_t, 16>& id) noexcept {
  std::size_t length = id.size();
  while (length > 0 && id[length - 1] == 0) --length;
  return std::string_view(reinterpret_cast<const char*>(id.data()), length);
}

// "<major>.<minor>" of the two version words, in decimal.
PropertyValue SoftwareVersion(std::uint16_t major, std::uint16_t minor) noexcept {
  // The longest text, "65535.65535", takes 11 characters, so both conversions fit and their error
  // codes need no check. Versions 2 and 13 give "2.13", with no padding of the minor number.
  std::array<char, 12> text{};
  char* p = std::to_chars(text.data(), text.data() + text.size(), major).ptr;
  *p++ = '.';
  p = std::to_chars(p, text.data() + text.size(), minor).ptr;
  return PropertyValue::Text(
      std::string_view(text.data(), static_cast<std::size_t>(p - text.data())));
}

}  // namespace

std::string DHSIdentifierText(const std::array<std::uint8_t, 16>& id) {
  // Copies the bytes, so the result does not depend on the lifetime of `id`.
  return std::string(IdentifierOf(id));
}

const std::array<PropertyName, kDiagnosticPropertyCount>& DiagnosticPropertyNames() {
  // Built once, on the first call, and shared by later calls through the returned reference.
  static const std::array<PropertyName, kDiagnosticPropertyCount> kNames{
      PropertyName("ETH_EMS_Timestamp"),
      PropertyName("ETH_EMS_Identifier"),
      PropertyName("ETH_EMS_Software_version"),
      PropertyName("ETH_EMS_Energy_data_id"),
      PropertyName("ETH_EMS_Instantaneous_active_energy_used"),
      PropertyName("ETH_EMS_Instantaneous_active_energy_generated"),
      PropertyName("ETH_EMS_Energy_measure_quality"),
      PropertyName("ETH_EMS_Catenary_line"),
      PropertyName("ETH_EMS_Last_CEBD_id"),
      PropertyName("ETH_EMS_CEBD_Timestamp"),
      PropertyName("ETH_EMS_Active_energy_used"),
      PropertyName("ETH_EMS_Active_energy_generated"),
      PropertyName("ETH_EMS_Location_quality_flag"),
      PropertyName("ETH_EMS_Time_quality_flag"),
      PropertyName("ETH_EMS_Internal_power_supplies"),
      PropertyName("ETH_EMS_Electronic_status"),
      PropertyName("ETH_EMS_Internal_clock"),
      PropertyName("ETH_EMS_MSAV_Communication"),
      PropertyName("ETH_EMS_NTP_server_link"),
      PropertyName("ETH_EMS_Catenary_voltage"),
      PropertyName("ETH_EMS_Traction_voltage"),
  };
  return kNames;
}

std::array<PropertyValue, kDiagnosticPropertyCount> DiagnosticPropertyValues(
    const DiagnosticBlock& block) noexcept {
  // Bytes of the status word are picked by position: for {0x00, 0x00, 0xC0, 0x81}, status2 is 0xC0
  // and status3 is 0x81.
  const std::uint8_t status2 = block.dhs_status_word[2];
  const std::uint8_t status3 = block.dhs_status_word[3];
  // Only the first byte of the chosen channel status carries the voltage flag.
  const std::uint8_t channel =
      (block.channel & 0x02) != 0 ? block.channel_b_status[0] : block.channel_a_status[0];
  const auto flag = [](std::uint8_t byte, std::uint8_t mask) {
    return PropertyValue::Text(BitmaskText(byte, mask));
  };
  // Follows the order of DiagnosticPropertyNames. Fields such as voltage, current and latitude
  // give no property, though the debug line prints them.
  return {
      PropertyValue::Decimal(block.timestamp),
      PropertyValue::Text(IdentifierOf(block.dhsid)),
      SoftwareVersion(block.dhs_sw_major, block.dhs_sw_minor),
      PropertyValue::Decimal(block.nrjid),
      PropertyValue::Decimal(block.em),
      PropertyValue::Decimal(block.emn),
      PropertyValue::Decimal(block.energy_quality_flag),
      PropertyValue::Decimal(block.tract),
      PropertyValue::Decimal(block.cebdid),
      PropertyValue::Decimal(block.time),
      PropertyValue::Decimal(block.cebd_em),
      PropertyValue::Decimal(block.cebd_emn),
      PropertyValue::Decimal(block.location_quality_flag),
      PropertyValue::Decimal(block.time_quality_flag),
      flag(status3, 0x01),
      flag(status3, 0x01),
      flag(status3, 0x80),
      flag(status2, 0x40),
      flag(status2, 0x80),
      flag(channel, 0x10),
      flag(channel, 0x10),
  };
}

void AddDiagnosticProperties(const DiagnosticBlock& block, dst::DocumentBuilder& document) {
  const auto& names = DiagnosticPropertyNames();
  const auto values = DiagnosticPropertyValues(block);
  for (std::size_t i = 0; i < kDiagnosticPropertyCount; ++i) document.Add(names[i], values[i]);
}

Result<DiagnosticBlock> ReadDiagnosticData(ByteReader& reader) {
  auto block = ReadDiagnosticBlock(reader);
  // Logs only a block that was read in full; a short read goes back to the caller as it is, and
  // the datagram walk adds the context.
  if (block) logging::Debug("received diagnosticData: {}", *block);
  return block;
}

Result<GPSBlock> ReadGPSData(ByteReader& reader) {
  auto block = ReadGPSBlock(reader);
  if (block) logging::Debug("received gpsData: {}", *block);
  return block;
}

}  // namespace korvane::dhs::v2
