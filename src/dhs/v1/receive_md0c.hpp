#pragma once

// The MD0C document: one diagnostic datagram turned into the available device "DHS" with four
// properties (timestamp, coach number, software version, serial number). ReceiveFrameHandler
// (receive_frame.hpp) queues and counts it. The values come from MD0CPropertyValues alone.
//
//   AddMD0CProperties(DecodeMD0CMessage(datagram).value(), document);
// Thread-safety: stateless functions.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "devicestatus/document_writer.hpp"
#include "dhs/shared/handlers.hpp"
#include "dhs/v1/frames.hpp"

namespace korvane::dhs::v1 {

// The software-version pattern ([0-9]+\.[0-9]+\.[0-9]+): finds the leftmost match, each run of
// digits as long as possible, without allocating.
class SoftwareVersionPattern {
 public:
  static constexpr std::string_view kPattern = R"(([0-9]+\.[0-9]+\.[0-9]+))";
  std::optional<std::string_view> Search(std::string_view text) const noexcept;
};
inline constexpr SoftwareVersionPattern kSwvRegex{};

// The x.y.z version in all 16 bytes of the field, or "invalid version string".
std::string ExtractSoftwareVersion(const TextField& field);
// The bytes before the first zero byte, or all 16.
std::string ExtractNullTerminatedString(const TextField& field);

inline constexpr std::size_t kMD0CPropertyCount = 4;

// The names of the four MD0C properties, in document order.
const std::array<devicestatus::PropertyName, kMD0CPropertyCount>& MD0CPropertyNames();

// The values of the four MD0C properties of a datagram, in document order.
std::array<devicestatus::PropertyValue, kMD0CPropertyCount> MD0CPropertyValues(
    const MD0CMessage& message) noexcept;

// Adds the four properties to a document being written.
void AddMD0CProperties(const MD0CMessage& message, devicestatus::DocumentBuilder& document);

}  // namespace korvane::dhs::v1
