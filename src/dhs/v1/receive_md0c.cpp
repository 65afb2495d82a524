#include "dhs/v1/receive_md0c.hpp"

#include <algorithm>

#include "dhs/v1/detail/properties.hpp"
#include "dhs/v1/receive_frame.hpp"

namespace korvane::dhs::v1 {

namespace dst = devicestatus;

std::optional<std::string_view> SoftwareVersionPattern::Search(
    std::string_view text) const noexcept {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto run_end = [&](std::size_t i) {
    while (i < text.size() && is_digit(text[i])) ++i;
    return i;
  };
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (!is_digit(text[start])) continue;
    // A greedy run can only be followed by a dot if it is taken whole, so no backtracking.
    const std::size_t first = run_end(start);
    if (first < text.size() && text[first] == '.') {
      const std::size_t second = run_end(first + 1);
      if (second > first + 1 && second < text.size() && text[second] == '.') {
        const std::size_t third = run_end(second + 1);
        if (third > second + 1) return text.substr(start, third - start);
      }
    }
    // Later starts inside the same run of digits see the same tail and fail the same way.
    start = first;
  }
  return std::nullopt;
}

std::string ExtractSoftwareVersion(const TextField& field) {
  const std::string_view text(reinterpret_cast<const char*>(field.data()), field.size());
  if (const auto version = kSwvRegex.Search(text)) return std::string(*version);
  return "invalid version string";
}

std::string ExtractNullTerminatedString(const TextField& field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(reinterpret_cast<const char*>(field.data()),
                     static_cast<std::size_t>(end - field.begin()));
}

std::vector<dst::DeviceProperty> ConvertToProperties(const DiagMessage& diag_message,
                                                     const std::string& measurement_time) {
  std::vector<dst::DeviceProperty> props;
  props.reserve(4);
  const auto add = [&](const char* name, std::string value) {
    props.push_back(dst::DeviceProperty{name, true, std::move(value), measurement_time});
  };
  add("ETH_EMS_Timestamp", detail::Decimal(diag_message.timestamp_seconds));
  add("ETH_EMS_Coach_number", detail::Decimal(diag_message.eth_ems_coach_number));
  add("ETH_EMS_Software_version", ExtractSoftwareVersion(diag_message.eth_ems_software_version));
  add("ETH_EMS_Serial_number", ExtractNullTerminatedString(diag_message.eth_ems_serial_number));
  return props;
}

dst::DeviceStatus ParseDiagMessageToDeviceStatus(const DiagMessage& message,
                                                 std::string_view rolling_stock_number,
                                                 const std::string& timestamp) {
  return AvailableDocument(rolling_stock_number, timestamp,
                           ConvertToProperties(message, timestamp));
}

}  // namespace korvane::dhs::v1
