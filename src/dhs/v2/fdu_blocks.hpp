#pragma once

// The two data blocks of an FDU frame turned into device properties: a diagnostic block gives the
// 21 properties of the second-generation document, a GPS block is only logged.
//
//   auto props = parseDiagnosticData(reader, timestamp);   // reads exactly 120 bytes
// Thread-safety: stateless functions.

#include <string>
#include <vector>

#include "common/error.hpp"
#include "devicestatus/device_status.hpp"
#include "dhs/v2/byte_reader.hpp"
#include "dhs/v2/records.hpp"

namespace korvane::dhs::v2 {

inline constexpr std::size_t kDiagnosticPropertyCount = 21;

// Reads one diagnostic block, logs it at debug level and returns its 21 properties stamped with
// `timestamp`; the read error when fewer than 120 bytes remain.
Result<std::vector<devicestatus::DeviceProperty>> ParseDiagnosticData(ByteReader& reader,
                                                                      const std::string& timestamp);

// Reads one GPS block and logs it at debug level; it gives no property. The read error when fewer
// than 36 bytes remain.
Result<std::vector<devicestatus::DeviceProperty>> ParseGpsData(ByteReader& reader,
                                                               const std::string& timestamp);

// The 21 properties of a decoded diagnostic block, in document order.
std::vector<devicestatus::DeviceProperty> DiagnosticProperties(const DiagnosticBlock& block,
                                                               const std::string& timestamp);

// DHSID as text without its trailing zero bytes; other bytes are kept as they are.
std::string DhsIdentifierText(const std::array<std::uint8_t, 16>& id);

}  // namespace korvane::dhs::v2
