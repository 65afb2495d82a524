#pragma once

// The first-generation documents as records (devicestatus/testing.hpp): the reference that
// tests, benchmarks and fuzz targets hold the documents the handlers write against. In the
// library korvane::dhs_v1_testing, which the service never links.
//
//   auto doc = ParsePD0CMessageToDeviceStatus(DecodePD0CMessage(datagram).value(), "94-85", ts);
//   EXPECT_EQ(written, devicestatus::ToJSON(doc));
// Thread-safety: stateless functions.

#include <string>
#include <string_view>
#include <vector>

#include "devicestatus/testing.hpp"
#include "dhs/v1/frames.hpp"

namespace korvane::dhs::v1 {

// The document of a decoded datagram: the available device "DHS" with `properties`, the header
// stamped `timestamp`; logs "Generating DeviceStatus message for RSU <number> at <timestamp>" at
// debug level.
devicestatus::DeviceStatus AvailableDocument(std::string_view rolling_stock_number,
                                             const std::string& timestamp,
                                             std::vector<devicestatus::DeviceProperty> properties);

// The four MD0C properties, in their fixed order, each measured at `measurement_time`.
std::vector<devicestatus::DeviceProperty> ConvertToProperties(const MD0CMessage& diag_message,
                                                              const std::string& measurement_time);

// The MD0C document: the available device "DHS" with the four properties, all stamped
// `timestamp`.
devicestatus::DeviceStatus ParseMD0CMessageToDeviceStatus(const MD0CMessage& message,
                                                          std::string_view rolling_stock_number,
                                                          const std::string& timestamp);

// The twenty PD0C properties, in their fixed order, each measured at `measurement_time`.
std::vector<devicestatus::DeviceProperty> ConvertToPD0CProperties(
    const PD0CMessage& message, const std::string& measurement_time);

// The PD0C document: the available device "DHS" with the twenty properties, all stamped
// `timestamp`.
devicestatus::DeviceStatus ParsePD0CMessageToDeviceStatus(const PD0CMessage& message,
                                                          std::string_view rolling_stock_number,
                                                          const std::string& timestamp);

// The offline document the PD0C timeout handler writes: the device "DHS" unavailable, with a
// present and empty property list.
devicestatus::DeviceStatus OfflineDeviceStatus(std::string_view rolling_stock_number,
                                               const std::string& timestamp);

}  // namespace korvane::dhs::v1
