#include "dhs/v2/fdu_blocks.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "dhs/shared/handlers.hpp"
#include "logging/log.hpp"

namespace korvane::dhs::v2 {

using devicestatus::DeviceProperty;

namespace {

std::string decimal(std::uint32_t value) { return fmt::format_int(value).str(); }

}  // namespace

std::string dhsIdentifierText(const std::array<std::uint8_t, 16>& id) {
  std::size_t length = id.size();
  while (length > 0 && id[length - 1] == 0) --length;
  return std::string(reinterpret_cast<const char*>(id.data()), length);
}

std::vector<DeviceProperty> diagnosticProperties(const DiagnosticBlock& block,
                                                 const std::string& timestamp) {
  const std::uint8_t status2 = block.DHSStatusWord[2];
  const std::uint8_t status3 = block.DHSStatusWord[3];
  // Only the first byte of the chosen channel status carries the voltage flag.
  const std::uint8_t channel =
      (block.Channel & 0x02) != 0 ? block.ChannelBStatus[0] : block.ChannelAStatus[0];

  std::array<std::pair<std::string_view, std::string>, kDiagnosticPropertyCount> values{{
      {"ETH_EMS_Timestamp", decimal(block.Timestamp)},
      {"ETH_EMS_Identifier", dhsIdentifierText(block.DHSID)},
      {"ETH_EMS_Software_version", fmt::format("{}.{}", block.DHSSwMajor, block.DHSSwMinor)},
      {"ETH_EMS_Energy_data_id", decimal(block.NRJID)},
      {"ETH_EMS_Instantaneous_active_energy_used", decimal(block.Em)},
      {"ETH_EMS_Instantaneous_active_energy_generated", decimal(block.Emn)},
      {"ETH_EMS_Energy_measure_quality", decimal(block.EnergyQualityFlag)},
      {"ETH_EMS_Catenary_line", decimal(block.Tract)},
      {"ETH_EMS_Last_CEBD_id", decimal(block.CEBDID)},
      {"ETH_EMS_CEBD_Timestamp", decimal(block.Time)},
      {"ETH_EMS_Active_energy_used", decimal(block.CEBDEm)},
      {"ETH_EMS_Active_energy_generated", decimal(block.CEBDEmn)},
      {"ETH_EMS_Location_quality_flag", decimal(block.LocationQualityFlag)},
      {"ETH_EMS_Time_quality_flag", decimal(block.TimeQualityFlag)},
      {"ETH_EMS_Internal_power_supplies", resolveBitmask(status3, 0x01)},
      {"ETH_EMS_Electronic_status", resolveBitmask(status3, 0x01)},
      {"ETH_EMS_Internal_clock", resolveBitmask(status3, 0x80)},
      {"ETH_EMS_MSAV_Communication", resolveBitmask(status2, 0x40)},
      {"ETH_EMS_NTP_server_link", resolveBitmask(status2, 0x80)},
      {"ETH_EMS_Catenary_voltage", resolveBitmask(channel, 0x10)},
      {"ETH_EMS_Traction_voltage", resolveBitmask(channel, 0x10)},
  }};

  std::vector<DeviceProperty> properties;
  properties.reserve(values.size());
  for (auto& [name, value] : values) {
    properties.push_back(DeviceProperty{std::string(name), true, std::move(value), timestamp});
  }
  return properties;
}

Result<std::vector<DeviceProperty>> parseDiagnosticData(ByteReader& reader,
                                                        const std::string& timestamp) {
  auto block = readDiagnosticBlock(reader);
  if (!block) return fail(block.error());
  logging::debug("received diagnosticData: {}", *block);
  return diagnosticProperties(*block, timestamp);
}

Result<std::vector<DeviceProperty>> parseGPSData(ByteReader& reader, const std::string&) {
  auto block = readGPSBlock(reader);
  if (!block) return fail(block.error());
  logging::debug("received gpsData: {}", *block);
  return std::vector<DeviceProperty>{};
}

}  // namespace korvane::dhs::v2
