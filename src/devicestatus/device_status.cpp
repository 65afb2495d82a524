#include "devicestatus/device_status.hpp"

#include <fmt/format.h>

#include "common/json.hpp"

namespace korvane::devicestatus {

std::string formatStatusTimestamp(int year, unsigned month, unsigned day, long hours, long minutes,
                                  long seconds, long millis) {
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, month, day, hours, minutes,
                     seconds, millis);
}

namespace {

void appendBool(std::string& out, bool b) { out += b ? "true" : "false"; }

void appendProperty(std::string& out, const DeviceProperty& p) {
  out += "{\"propertyName\":";
  json::append_string(out, p.Name);
  out += ",\"propertyIsAvailable\":";
  appendBool(out, p.IsAvailable);
  out += ",\"propertyValue\":";
  json::append_string(out, p.Value);
  out += ",\"timeOfMeasurement\":";
  json::append_string(out, p.TimeOfMeasurement);
  out += '}';
}

void appendDevice(std::string& out, const Device& d) {
  out += "{\"deviceIdentification\":";
  json::append_string(out, d.Identification);
  out += ",\"deviceIsAvailable\":";
  appendBool(out, d.IsAvailable);
  out += ",\"DeviceProperty\":";
  if (!d.Properties) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = 0; i < d.Properties->size(); ++i) {
      if (i > 0) out += ',';
      appendProperty(out, (*d.Properties)[i]);
    }
    out += ']';
  }
  out += '}';
}

}  // namespace

void AppendJSON(const DeviceStatus& status, std::string& out) {
  out += "{\"ZRT-Header\":{\"rollingStockNumber\":";
  json::append_string(out, status.Header.RollingStockNumber);
  out += ",\"timeOfGeneration\":";
  json::append_string(out, status.Header.TimeOfGeneration);
  out += "},\"Device\":[";
  for (std::size_t i = 0; i < status.Devices.size(); ++i) {
    if (i > 0) out += ',';
    appendDevice(out, status.Devices[i]);
  }
  out += "]}";
}

std::string ToJSON(const DeviceStatus& status) {
  std::string out;
  AppendJSON(status, out);
  return out;
}

DeviceStatus NewDHSStatus(std::string_view rollingStockNumber, const std::string& timestamp,
                          bool available, std::size_t expected_properties) {
  DeviceStatus status;
  status.Header.RollingStockNumber = std::string(rollingStockNumber);
  status.Header.TimeOfGeneration = timestamp;
  Device& dhs = status.Devices.emplace_back();
  dhs.Identification = "DHS";
  dhs.IsAvailable = available;
  dhs.Properties.emplace();
  dhs.Properties->reserve(expected_properties);
  return status;
}

void AddProperty(DeviceStatus& status, std::string_view name, std::string value) {
  auto& props = *status.Devices.front().Properties;
  props.push_back(DeviceProperty{std::string(name), true, std::move(value),
                                 status.Header.TimeOfGeneration});
}

}  // namespace korvane::devicestatus
