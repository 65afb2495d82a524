#include "dhs/v1/receive_pd0c.hpp"

#include "chainmonitoring/prefix.hpp"
#include "dhs/shared/traffic.hpp"
#include "dhs/v1/detail/handle.hpp"
#include "dhs/v1/detail/properties.hpp"
#include "logging/log.hpp"

namespace korvane::dhs::v1 {

namespace dst = devicestatus;

std::vector<dst::DeviceProperty> convertToPD0CProperties(const PD0CMessage& m,
                                                         const std::string& measurementTime) {
  using detail::decimal;
  std::vector<dst::DeviceProperty> props;
  props.reserve(20);
  const auto add = [&](const char* name, std::string value) {
    props.push_back(dst::DeviceProperty{name, true, std::move(value), measurementTime});
  };
  add("ETH_EMS_Timestamp", decimal(m.TimestampSeconds));
  add("ETH_EMS_Coach_number", decimal(m.EthEmsCoachNumber));
  add("ETH_EMS_PD_Rx", decimal(m.EthEmsPdRx));
  add("ETH_EMS_PD_Tx", decimal(m.EthEmsPdTx));
  add("ETH_EMS_Energy_measure_quality", decimal(m.EthEmsEnergyMeasureQuality));
  add("ETH_EMS_Traction_energy", decimal(m.EthEmsTractionEnergy));
  add("ETH_EMS_Catenary_voltage", decimal(m.EthEmsCatenaryVoltage));
  add("ETH_EMS_GPS_quality_flag", decimal(m.EthEmsGpsQualityFlag));
  add("ETH_EMS_Time_quality_flag", decimal(m.EthEmsTimeQualityFlag));
  add("ETH_EMS_Time_requested_CEBD", decimal(m.EthEmsTimeRequestedCebd));
  add("ETH_EMS_Active_energy_used", decimal(m.EthEmsActiveEnergyUsed));
  add("ETH_EMS_Active_energy_generated", decimal(m.EthEmsActiveEnergyGenerated));
  add("ETH_EMS_Internal_clock", resolveBitmask(m.DhsErrorStatus, 0x01));
  add("ETH_EMS_Internal_power_supplies", resolveBitmask(m.DhsErrorStatus, 0x02));
  add("ETH_EMS_Internal_supercapacitor", resolveBitmask(m.DhsErrorStatus, 0x04));
  add("ETH_EMS_MSAV_Communication", resolveBitmask(m.DhsErrorStatus, 0x10));
  add("ETH_EMS_Electronic_status", resolveBitmask(m.DhsErrorStatus, 0x80));
  add("ETH_EMS_GPS_Ready", resolveBitmask(m.GpsBits, 0x01));
  add("ETH_EMS_GPS_NorthSouth", resolveBitmask(m.GpsBits, 0x02));
  add("ETH_EMS_GPS_EastWest", resolveBitmask(m.GpsBits, 0x04));
  return props;
}

ReceivePD0CHandler::ReceivePD0CHandler(dst::DeviceStatusQueue& sender,
                                       std::string_view rollingStockNumber, std::stop_token stop,
                                       WallClock clock)
    : sender_(&sender),
      rollingStockNumber_(rollingStockNumber),
      stop_(std::move(stop)),
      clock_(std::move(clock)) {}

dst::DeviceStatus ReceivePD0CHandler::parsePD0CMessageToDeviceStatus(
    const PD0CMessage& message) const {
  return detail::stampedDocument(rollingStockNumber_, clock_, [&](const std::string& timestamp) {
    return convertToPD0CProperties(message, timestamp);
  });
}

Status ReceivePD0CHandler::Handle(Bytes message) {
  return detail::queueDecoded(
      decodePD0CMessage(message), "pd0c", "failed to decode PD0C datagram", errParseMessage(),
      [this](const PD0CMessage& decoded) { return parsePD0CMessageToDeviceStatus(decoded); }, *sender_, stop_);
}

std::shared_ptr<ReceivePD0CHandler> NewReceivePD0CHandler(dst::DeviceStatusQueue& sender,
                                                          std::string_view rollingStockNumber,
                                                          std::stop_token stop, WallClock clock) {
  return std::make_shared<ReceivePD0CHandler>(sender, rollingStockNumber, std::move(stop),
                                              std::move(clock));
}

}  // namespace korvane::dhs::v1
