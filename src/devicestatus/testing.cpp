/*
 * Builds a device status as a record and renders it as compact JSON. NewDHSStatus makes a record
 * with one device and an empty property list, AddProperty extends that list, and ToJSON walks
 * header, devices and properties through nested append helpers. Strings held in the record go
 * through json::AppendString, which supplies their quotes, so the literals around them contain
 * none for the values.
 */
#include "devicestatus/testing.hpp"

#include "common/json.hpp"

namespace korvane::devicestatus {

namespace {

void AppendBool(std::string& out, bool b) { out += b ? "true" : "false"; }

void AppendProperty(std::string& out, const DeviceProperty& p) {
  out += "{\"propertyName\":";
  json::AppendString(out, p.name);
  out += ",\"propertyIsAvailable\":";
  AppendBool(out, p.is_available);
  out += ",\"propertyValue\":";
  json::AppendString(out, p.value);
  out += ",\"timeOfMeasurement\":";
  json::AppendString(out, p.time_of_measurement);
  out += '}';
}

void AppendDevice(std::string& out, const Device& d) {
  out += "{\"deviceIdentification\":";
  json::AppendString(out, d.identification);
  out += ",\"deviceIsAvailable\":";
  AppendBool(out, d.is_available);
  out += ",\"DeviceProperty\":";
  // A list that is absent renders as null, one that is present but empty as [].
  if (!d.properties) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = 0; i < d.properties->size(); ++i) {
      if (i > 0) out += ',';
      AppendProperty(out, (*d.properties)[i]);
    }
    out += ']';
  }
  out += '}';
}

}  // namespace

// Appends without clearing, so text already in `out` stays in front of the document.
void AppendJSON(const DeviceStatus& status, std::string& out) {
  out += "{\"ZRT-Header\":{\"rollingStockNumber\":";
  json::AppendString(out, status.header.rolling_stock_number);
  out += ",\"timeOfGeneration\":";
  json::AppendString(out, status.header.time_of_generation);
  out += "},\"Device\":[";
  for (std::size_t i = 0; i < status.devices.size(); ++i) {
    if (i > 0) out += ',';
    AppendDevice(out, status.devices[i]);
  }
  out += "]}";
}

std::string ToJSON(const DeviceStatus& status) {
  std::string out;
  AppendJSON(status, out);
  return out;
}

DeviceStatus NewDHSStatus(std::string_view rolling_stock_number, const std::string& timestamp,
                          bool available, std::size_t expected_properties) {
  DeviceStatus status;
  status.header.rolling_stock_number = std::string(rolling_stock_number);
  status.header.time_of_generation = timestamp;
  Device& dhs = status.devices.emplace_back();
  dhs.identification = "DHS";
  dhs.is_available = available;
  // Makes the list present, so a status without properties renders [] and AddProperty has a list
  // to extend.
  dhs.properties.emplace();
  dhs.properties->reserve(expected_properties);
  return status;
}

void AddProperty(DeviceStatus& status, std::string_view name, std::string value) {
  // Needs a first device whose list is present, as NewDHSStatus leaves it; front() and the
  // dereference check neither.
  auto& props = *status.devices.front().properties;
  props.push_back(
      DeviceProperty{std::string(name), true, std::move(value), status.header.time_of_generation});
}

}  // namespace korvane::devicestatus
