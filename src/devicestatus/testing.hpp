#pragma once

// The device-status document as a record, and its JSON rendered from the record: the reference
// that tests, benchmarks and fuzz targets hold the service's documents against. The service
// itself writes each document straight into its JSON (document_writer.hpp); these live in the
// library korvane::devicestatus_testing, which the service never links.
//
//   DeviceStatus doc = NewDHSStatus("94-85", "2025-05-09T11:11:01.123Z", true, 1);
//   AddProperty(doc, "ETH_EMS_Coach_number", "3");
//   EXPECT_EQ(written, ToJSON(doc));
// Thread-safety: plain values and stateless functions.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devicestatus/document_writer.hpp"

namespace korvane::devicestatus {

struct DeviceProperty {
  std::string name;
  bool is_available = false;
  std::string value;  // every value in this service is a text
  std::string time_of_measurement;
};

struct Device {
  std::string identification;
  bool is_available = false;
  // Absent renders as null, present and empty as [].
  std::optional<std::vector<DeviceProperty>> properties;
};

struct ZrtHeader {
  std::string rolling_stock_number;
  std::string time_of_generation;
};

struct DeviceStatus {
  ZrtHeader header;
  std::vector<Device> devices;
};

// Compact JSON with members in document order; appended to `out`.
void AppendJSON(const DeviceStatus& status, std::string& out);
std::string ToJSON(const DeviceStatus& status);

// A document with the one device "DHS", available or not, whose properties all carry
// `timestamp`; its property list is present and empty until AddProperty fills it.
DeviceStatus NewDHSStatus(std::string_view rolling_stock_number, const std::string& timestamp,
                          bool available, std::size_t expected_properties);
// Appends an available property stamped with the document's time of generation.
void AddProperty(DeviceStatus& status, std::string_view name, std::string value);

// The records of properties given as the names and values a producer writes, in their order,
// each available and measured at `measurement_time`.
template <std::size_t N>
std::vector<DeviceProperty> PropertyRecords(const std::array<PropertyName, N>& names,
                                            const std::array<PropertyValue, N>& values,
                                            const std::string& measurement_time) {
  std::vector<DeviceProperty> properties;
  properties.reserve(N);
  for (std::size_t i = 0; i < N; ++i) {
    properties.push_back(
        DeviceProperty{std::string(names[i].Text()), true, values[i].ToString(), measurement_time});
  }
  return properties;
}

}  // namespace korvane::devicestatus
