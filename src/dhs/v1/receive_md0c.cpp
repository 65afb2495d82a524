/*
 * Maps a decoded MD0C record to four name and value pairs and adds them to a document. Names and
 * values sit in two separate arrays joined only by index. The two text fields are read as views
 * into the record, without allocating; the Extract functions wrap the same helpers and return
 * copies.
 */
#include "dhs/v1/receive_md0c.hpp"

#include <algorithm>

namespace korvane::dhs::v1 {

namespace dst = devicestatus;

std::optional<std::string_view> SoftwareVersionPattern::Search(
    std::string_view text) const noexcept {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // Returns text.size() when the digits reach the end, so the callers compare with the size before
  // they index.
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

namespace {

// Searches past zero bytes too, since one merely ends a run of digits. The view points into
// `field` or at the literal.
std::string_view SoftwareVersionOf(const TextField& field) noexcept {
  const std::string_view text(reinterpret_cast<const char*>(field.data()), field.size());
  return kSwvRegex.Search(text).value_or("invalid version string");
}

std::string_view NullTerminatedOf(const TextField& field) noexcept {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string_view(reinterpret_cast<const char*>(field.data()),
                          static_cast<std::size_t>(end - field.begin()));
}

}  // namespace

std::string ExtractSoftwareVersion(const TextField& field) {
  return std::string(SoftwareVersionOf(field));
}

std::string ExtractNullTerminatedString(const TextField& field) {
  return std::string(NullTerminatedOf(field));
}

const std::array<dst::PropertyName, kMD0CPropertyCount>& MD0CPropertyNames() {
  static const std::array<dst::PropertyName, kMD0CPropertyCount> kNames{
      dst::PropertyName("ETH_EMS_Timestamp"),
      dst::PropertyName("ETH_EMS_Coach_number"),
      dst::PropertyName("ETH_EMS_Software_version"),
      dst::PropertyName("ETH_EMS_Serial_number"),
  };
  return kNames;
}

// The order must match MD0CPropertyNames: a swap here still compiles but puts values under the
// wrong names. Keep `m` alive while the array is in use.
std::array<dst::PropertyValue, kMD0CPropertyCount> MD0CPropertyValues(
    const MD0CMessage& m) noexcept {
  using dst::PropertyValue;
  return {
      PropertyValue::Decimal(m.timestamp_seconds),
      PropertyValue::Decimal(m.eth_ems_coach_number),
      PropertyValue::Text(SoftwareVersionOf(m.eth_ems_software_version)),
      PropertyValue::Text(NullTerminatedOf(m.eth_ems_serial_number)),
  };
}

void AddMD0CProperties(const MD0CMessage& message, dst::DocumentBuilder& document) {
  const auto& names = MD0CPropertyNames();
  const auto values = MD0CPropertyValues(message);
  for (std::size_t i = 0; i < kMD0CPropertyCount; ++i) document.Add(names[i], values[i]);
}

}  // namespace korvane::dhs::v1
