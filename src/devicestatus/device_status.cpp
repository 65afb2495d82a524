#include "devicestatus/device_status.hpp"

#include <charconv>

#include "common/json.hpp"

namespace korvane::devicestatus {

StatusTimestamp FormatStatusTimestamp(int year, unsigned month, unsigned day, long hours,
                                      long minutes, long seconds, long millis) noexcept {
  StatusTimestamp out;
  char* p = out.text.data();
  p = std::to_chars(p, p + 12, year).ptr;
  const auto two = [&p](char separator, long v) {
    *p++ = separator;
    *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  two('-', month);
  two('-', day);
  two('T', hours);
  two(':', minutes);
  two(':', seconds);
  *p++ = '.';
  *p++ = static_cast<char>('0' + millis / 100 % 10);
  *p++ = static_cast<char>('0' + millis / 10 % 10);
  *p++ = static_cast<char>('0' + millis % 10);
  *p++ = 'Z';
  out.size = static_cast<std::uint8_t>(p - out.text.data());
  return out;
}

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
  dhs.properties.emplace();
  dhs.properties->reserve(expected_properties);
  return status;
}

void AddProperty(DeviceStatus& status, std::string_view name, std::string value) {
  auto& props = *status.devices.front().properties;
  props.push_back(
      DeviceProperty{std::string(name), true, std::move(value), status.header.time_of_generation});
}

}  // namespace korvane::devicestatus
