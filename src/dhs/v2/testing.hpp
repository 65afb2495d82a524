#pragma once

// The second-generation documents as records (devicestatus/testing.hpp): the reference that
// tests, benchmarks and fuzz targets hold the receiver's written documents against. In the
// library korvane::dhs_v2_testing, which the service never links.
//
//   Result<DeviceStatus> doc = HandleMessage(receiver, datagram);
//   EXPECT_EQ(written, devicestatus::ToJSON(*doc));
// Thread-safety: stateless functions; HandleMessage as the receiver's RenderMessage.

#include <string>
#include <vector>

#include "common/error.hpp"
#include "devicestatus/testing.hpp"
#include "dhs/shared/handlers.hpp"
#include "dhs/v2/byte_reader.hpp"
#include "dhs/v2/records.hpp"
#include "dhs/v2/trdp_receiver.hpp"

namespace korvane::dhs::v2 {

// The 21 properties of a decoded diagnostic block, in document order, stamped `timestamp`.
std::vector<devicestatus::DeviceProperty> DiagnosticProperties(const DiagnosticBlock& block,
                                                               const std::string& timestamp);

// ReadDiagnosticData, then the block's 21 properties stamped with `timestamp`.
Result<std::vector<devicestatus::DeviceProperty>> ParseDiagnosticData(ByteReader& reader,
                                                                      const std::string& timestamp);

// ReadGPSData; a GPS block gives no property.
Result<std::vector<devicestatus::DeviceProperty>> ParseGPSData(ByteReader& reader,
                                                               const std::string& timestamp);

// One datagram to the record of the document `receiver` writes for it, stamped by its clock,
// counted "ok" or "nok" as datagram "dhs_trdp" as the receiver counts.
Result<devicestatus::DeviceStatus> HandleMessage(const TRDPReceiver& receiver, Bytes datagram);

}  // namespace korvane::dhs::v2
