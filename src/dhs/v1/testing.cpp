/*
 * Builds the documents as records in memory instead of writing them as text. A decoded message
 * goes through the same name and value functions that the handlers use, becomes a list of property
 * records, and is then moved into a new status. A change to those tables therefore reaches both
 * the records and the written documents.
 */
#include "dhs/v1/testing.hpp"

#include <utility>

#include "dhs/v1/receive_md0c.hpp"
#include "dhs/v1/receive_pd0c.hpp"
#include "logging/log.hpp"

namespace korvane::dhs::v1 {

namespace dst = devicestatus;

dst::DeviceStatus AvailableDocument(std::string_view rolling_stock_number,
                                    const std::string& timestamp,
                                    std::vector<dst::DeviceProperty> properties) {
  dst::DeviceStatus status = dst::NewDHSStatus(rolling_stock_number, timestamp, true, 0);
  logging::Debug("Generating DeviceStatus message for RSU {} at {}", rolling_stock_number,
                 timestamp);
  // Fills the first device, so it relies on NewDHSStatus returning a status that has one.
  status.devices.front().properties = std::move(properties);
  return status;
}

std::vector<dst::DeviceProperty> ConvertToProperties(const MD0CMessage& diag_message,
                                                     const std::string& measurement_time) {
  // PropertyRecords takes both arrays, whose orders must agree just as they must for
  // AddMD0CProperties.
  return dst::PropertyRecords(MD0CPropertyNames(), MD0CPropertyValues(diag_message),
                              measurement_time);
}

dst::DeviceStatus ParseMD0CMessageToDeviceStatus(const MD0CMessage& message,
                                                 std::string_view rolling_stock_number,
                                                 const std::string& timestamp) {
  // One timestamp serves as both the header's time and each property's measurement time.
  return AvailableDocument(rolling_stock_number, timestamp,
                           ConvertToProperties(message, timestamp));
}

std::vector<dst::DeviceProperty> ConvertToPD0CProperties(const PD0CMessage& message,
                                                         const std::string& measurement_time) {
  return dst::PropertyRecords(PD0CPropertyNames(), PD0CPropertyValues(message), measurement_time);
}

dst::DeviceStatus ParsePD0CMessageToDeviceStatus(const PD0CMessage& message,
                                                 std::string_view rolling_stock_number,
                                                 const std::string& timestamp) {
  return AvailableDocument(rolling_stock_number, timestamp,
                           ConvertToPD0CProperties(message, timestamp));
}

dst::DeviceStatus OfflineDeviceStatus(std::string_view rolling_stock_number,
                                      const std::string& timestamp) {
  // Differs from AvailableDocument in passing false and in leaving the properties as NewDHSStatus
  // made them.
  return dst::NewDHSStatus(rolling_stock_number, timestamp, false, 0);
}

}  // namespace korvane::dhs::v1
