#include "dhs/v1/receive_pd0c.hpp"

#include "dhs/v1/detail/properties.hpp"
#include "dhs/v1/receive_frame.hpp"

namespace korvane::dhs::v1 {

namespace dst = devicestatus;

std::vector<dst::DeviceProperty> ConvertToPD0CProperties(const PD0CMessage& m,
                                                         const std::string& measurement_time) {
  using detail::Decimal;
  std::vector<dst::DeviceProperty> props;
  props.reserve(20);
  const auto add = [&](const char* name, std::string value) {
    props.push_back(dst::DeviceProperty{name, true, std::move(value), measurement_time});
  };
  add("ETH_EMS_Timestamp", Decimal(m.timestamp_seconds));
  add("ETH_EMS_Coach_number", Decimal(m.eth_ems_coach_number));
  add("ETH_EMS_PD_Rx", Decimal(m.eth_ems_pd_rx));
  add("ETH_EMS_PD_Tx", Decimal(m.eth_ems_pd_tx));
  add("ETH_EMS_Energy_measure_quality", Decimal(m.eth_ems_energy_measure_quality));
  add("ETH_EMS_Traction_energy", Decimal(m.eth_ems_traction_energy));
  add("ETH_EMS_Catenary_voltage", Decimal(m.eth_ems_catenary_voltage));
  add("ETH_EMS_GPS_quality_flag", Decimal(m.eth_ems_gps_quality_flag));
  add("ETH_EMS_Time_quality_flag", Decimal(m.eth_ems_time_quality_flag));
  add("ETH_EMS_Time_requested_CEBD", Decimal(m.eth_ems_time_requested_cebd));
  add("ETH_EMS_Active_energy_used", Decimal(m.eth_ems_active_energy_used));
  add("ETH_EMS_Active_energy_generated", Decimal(m.eth_ems_active_energy_generated));
  add("ETH_EMS_Internal_clock", ResolveBitmask(m.dhs_error_status, 0x01));
  add("ETH_EMS_Internal_power_supplies", ResolveBitmask(m.dhs_error_status, 0x02));
  add("ETH_EMS_Internal_supercapacitor", ResolveBitmask(m.dhs_error_status, 0x04));
  add("ETH_EMS_MSAV_Communication", ResolveBitmask(m.dhs_error_status, 0x10));
  add("ETH_EMS_Electronic_status", ResolveBitmask(m.dhs_error_status, 0x80));
  add("ETH_EMS_GPS_Ready", ResolveBitmask(m.gps_bits, 0x01));
  add("ETH_EMS_GPS_NorthSouth", ResolveBitmask(m.gps_bits, 0x02));
  add("ETH_EMS_GPS_EastWest", ResolveBitmask(m.gps_bits, 0x04));
  return props;
}

dst::DeviceStatus ParsePD0CMessageToDeviceStatus(const PD0CMessage& message,
                                                 std::string_view rolling_stock_number,
                                                 const std::string& timestamp) {
  return AvailableDocument(rolling_stock_number, timestamp,
                           ConvertToPD0CProperties(message, timestamp));
}

}  // namespace korvane::dhs::v1
