#include "dhs/v2/fdu_blocks.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "dhs/shared/handlers.hpp"
#include "logging/log.hpp"

namespace korvane::dhs::v2 {

using devicestatus::DeviceProperty;

namespace {

std::string Decimal(std::uint32_t value) { return fmt::format_int(value).str(); }

}  // namespace

std::string DhsIdentifierText(const std::array<std::uint8_t, 16>& id) {
  std::size_t length = id.size();
  while (length > 0 && id[length - 1] == 0) --length;
  return std::string(reinterpret_cast<const char*>(id.data()), length);
}

std::vector<DeviceProperty> DiagnosticProperties(const DiagnosticBlock& block,
                                                 const std::string& timestamp) {
  const std::uint8_t status2 = block.dhs_status_word[2];
  const std::uint8_t status3 = block.dhs_status_word[3];
  // Only the first byte of the chosen channel status carries the voltage flag.
  const std::uint8_t channel =
      (block.channel & 0x02) != 0 ? block.channel_b_status[0] : block.channel_a_status[0];

  std::array<std::pair<std::string_view, std::string>, kDiagnosticPropertyCount> values{{
      {"ETH_EMS_Timestamp", Decimal(block.timestamp)},
      {"ETH_EMS_Identifier", DhsIdentifierText(block.dhsid)},
      {"ETH_EMS_Software_version", fmt::format("{}.{}", block.dhs_sw_major, block.dhs_sw_minor)},
      {"ETH_EMS_Energy_data_id", Decimal(block.nrjid)},
      {"ETH_EMS_Instantaneous_active_energy_used", Decimal(block.em)},
      {"ETH_EMS_Instantaneous_active_energy_generated", Decimal(block.emn)},
      {"ETH_EMS_Energy_measure_quality", Decimal(block.energy_quality_flag)},
      {"ETH_EMS_Catenary_line", Decimal(block.tract)},
      {"ETH_EMS_Last_CEBD_id", Decimal(block.cebdid)},
      {"ETH_EMS_CEBD_Timestamp", Decimal(block.time)},
      {"ETH_EMS_Active_energy_used", Decimal(block.cebd_em)},
      {"ETH_EMS_Active_energy_generated", Decimal(block.cebd_emn)},
      {"ETH_EMS_Location_quality_flag", Decimal(block.location_quality_flag)},
      {"ETH_EMS_Time_quality_flag", Decimal(block.time_quality_flag)},
      {"ETH_EMS_Internal_power_supplies", ResolveBitmask(status3, 0x01)},
      {"ETH_EMS_Electronic_status", ResolveBitmask(status3, 0x01)},
      {"ETH_EMS_Internal_clock", ResolveBitmask(status3, 0x80)},
      {"ETH_EMS_MSAV_Communication", ResolveBitmask(status2, 0x40)},
      {"ETH_EMS_NTP_server_link", ResolveBitmask(status2, 0x80)},
      {"ETH_EMS_Catenary_voltage", ResolveBitmask(channel, 0x10)},
      {"ETH_EMS_Traction_voltage", ResolveBitmask(channel, 0x10)},
  }};

  std::vector<DeviceProperty> properties;
  properties.reserve(values.size());
  for (auto& [name, value] : values) {
    properties.push_back(DeviceProperty{std::string(name), true, std::move(value), timestamp});
  }
  return properties;
}

Result<std::vector<DeviceProperty>> ParseDiagnosticData(ByteReader& reader,
                                                        const std::string& timestamp) {
  auto block = ReadDiagnosticBlock(reader);
  if (!block) return Fail(block.error());
  logging::Debug("received diagnosticData: {}", *block);
  return DiagnosticProperties(*block, timestamp);
}

Result<std::vector<DeviceProperty>> ParseGpsData(ByteReader& reader, const std::string&) {
  auto block = ReadGpsBlock(reader);
  if (!block) return Fail(block.error());
  logging::Debug("received gpsData: {}", *block);
  return std::vector<DeviceProperty>{};
}

}  // namespace korvane::dhs::v2
