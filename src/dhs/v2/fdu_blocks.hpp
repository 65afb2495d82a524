#pragma once

// The two data blocks of an FDU frame turned into device properties: a diagnostic block gives the
// 21 properties of the second-generation document, a GPS block is only logged. The values come
// from DiagnosticPropertyValues alone.
//
//   auto block = ReadDiagnosticData(reader);   // reads exactly 120 bytes
//   AddDiagnosticProperties(*block, document);
// Thread-safety: stateless functions.

#include <array>
#include <cstddef>
#include <string>

#include "common/error.hpp"
#include "devicestatus/document_writer.hpp"
#include "dhs/v2/byte_reader.hpp"
#include "dhs/v2/records.hpp"

namespace korvane::dhs::v2 {

inline constexpr std::size_t kDiagnosticPropertyCount = 21;

// Reads one diagnostic block and logs it at debug level ("received diagnosticData: <block>"); the
// read error when fewer than 120 bytes remain.
Result<DiagnosticBlock> ReadDiagnosticData(ByteReader& reader);
// Reads one GPS block and logs it at debug level ("received gpsData: <block>"); the read error when
// fewer than 36 bytes remain.
Result<GPSBlock> ReadGPSData(ByteReader& reader);

// The names of the 21 diagnostic properties, in document order.
const std::array<devicestatus::PropertyName, kDiagnosticPropertyCount>& DiagnosticPropertyNames();

// The values of the 21 properties of a decoded diagnostic block, in document order.
std::array<devicestatus::PropertyValue, kDiagnosticPropertyCount> DiagnosticPropertyValues(
    const DiagnosticBlock& block) noexcept;

// Adds the 21 properties of a block to a document being written.
void AddDiagnosticProperties(const DiagnosticBlock& block, devicestatus::DocumentBuilder& document);

// DHSID as text without its trailing zero bytes; other bytes are kept as they are.
std::string DHSIdentifierText(const std::array<std::uint8_t, 16>& id);

}  // namespace korvane::dhs::v2
