/*
 * Maps a decoded PD0C record to twenty name and value pairs and adds them to a document. The first
 * twelve values are numbers taken straight from the fields; the last eight are texts, each chosen
 * by one bit of a status byte. Names and values are separate arrays joined only by index, so an
 * insertion or a move must be made at the same place in both.
 */
#include "dhs/v1/receive_pd0c.hpp"

namespace korvane::dhs::v1 {

namespace dst = devicestatus;

const std::array<dst::PropertyName, kPD0CPropertyCount>& PD0CPropertyNames() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const std::array<dst::PropertyName, kPD0CPropertyCount> kNames{
      dst::PropertyName("ETH_EMS_Timestamp"),
      dst::PropertyName("ETH_EMS_Coach_number"),
      dst::PropertyName("ETH_EMS_PD_Rx"),
      dst::PropertyName("ETH_EMS_PD_Tx"),
      dst::PropertyName("ETH_EMS_Energy_measure_quality"),
      dst::PropertyName("ETH_EMS_Traction_energy"),
      dst::PropertyName("ETH_EMS_Catenary_voltage"),
      dst::PropertyName("ETH_EMS_GPS_quality_flag"),
      dst::PropertyName("ETH_EMS_Time_quality_flag"),
      dst::PropertyName("ETH_EMS_Time_requested_CEBD"),
      dst::PropertyName("ETH_EMS_Active_energy_used"),
      dst::PropertyName("ETH_EMS_Active_energy_generated"),
      dst::PropertyName("ETH_EMS_Internal_clock"),
      dst::PropertyName("ETH_EMS_Internal_power_supplies"),
      dst::PropertyName("ETH_EMS_Internal_supercapacitor"),
      dst::PropertyName("ETH_EMS_MSAV_Communication"),
      dst::PropertyName("ETH_EMS_Electronic_status"),
      dst::PropertyName("ETH_EMS_GPS_Ready"),
      dst::PropertyName("ETH_EMS_GPS_NorthSouth"),
      dst::PropertyName("ETH_EMS_GPS_EastWest"),
  };
  return kNames;
}

std::array<dst::PropertyValue, kPD0CPropertyCount> PD0CPropertyValues(
    const PD0CMessage& m) noexcept {
  using dst::PropertyValue;
  // Tests one bit of a byte that several properties share. With dhs_error_status 0x12, the bits
  // 0x02 and 0x10 are set, which belong to ETH_EMS_Internal_power_supplies and
  // ETH_EMS_MSAV_Communication. The masks skip 0x08, 0x20 and 0x40, so those bits do not reach the
  // document.
  const auto flag = [](std::uint8_t byte, std::uint8_t mask) {
    return PropertyValue::Text(BitmaskText(byte, mask));
  };
  return {
      PropertyValue::Decimal(m.timestamp_seconds),
      PropertyValue::Decimal(m.eth_ems_coach_number),
      PropertyValue::Decimal(m.eth_ems_pd_rx),
      PropertyValue::Decimal(m.eth_ems_pd_tx),
      PropertyValue::Decimal(m.eth_ems_energy_measure_quality),
      PropertyValue::Decimal(m.eth_ems_traction_energy),
      PropertyValue::Decimal(m.eth_ems_catenary_voltage),
      PropertyValue::Decimal(m.eth_ems_gps_quality_flag),
      PropertyValue::Decimal(m.eth_ems_time_quality_flag),
      PropertyValue::Decimal(m.eth_ems_time_requested_cebd),
      PropertyValue::Decimal(m.eth_ems_active_energy_used),
      PropertyValue::Decimal(m.eth_ems_active_energy_generated),
      flag(m.dhs_error_status, 0x01),
      flag(m.dhs_error_status, 0x02),
      flag(m.dhs_error_status, 0x04),
      flag(m.dhs_error_status, 0x10),
      flag(m.dhs_error_status, 0x80),
      flag(m.gps_bits, 0x01),
      flag(m.gps_bits, 0x02),
      flag(m.gps_bits, 0x04),
  };
}

void AddPD0CProperties(const PD0CMessage& message, dst::DocumentBuilder& document) {
  const auto& names = PD0CPropertyNames();
  const auto values = PD0CPropertyValues(message);
  // The one place where the written document pairs the arrays; the index also fixes the order of
  // the properties.
  for (std::size_t i = 0; i < kPD0CPropertyCount; ++i) document.Add(names[i], values[i]);
}

}  // namespace korvane::dhs::v1
