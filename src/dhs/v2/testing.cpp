/*
 * Builds a datagram's document as plain DeviceStatus records, using the same datagram walk as the
 * receiver's own rendering. HandleMessage borrows the receiver's clock and header, gathers the
 * properties of every diagnostic block the walk hands over, and returns no record at all when the
 * walk fails. The two Parse functions each read a single block from a reader instead.
 */
#include "dhs/v2/testing.hpp"

#include <iterator>
#include <optional>
#include <utility>

#include "devicestatus/device_status.hpp"
#include "dhs/v2/detail/walk.hpp"
#include "dhs/v2/fdu_blocks.hpp"

namespace korvane::dhs::v2 {

namespace dst = devicestatus;
using dst::Device;
using dst::DeviceProperty;
using dst::DeviceStatus;

std::vector<DeviceProperty> DiagnosticProperties(const DiagnosticBlock& block,
                                                 const std::string& timestamp) {
  return dst::PropertyRecords(DiagnosticPropertyNames(), DiagnosticPropertyValues(block),
                              timestamp);
}

Result<std::vector<DeviceProperty>> ParseDiagnosticData(ByteReader& reader,
                                                        const std::string& timestamp) {
  auto block = ReadDiagnosticData(reader);
  if (!block) return Fail(block.error());
  return DiagnosticProperties(*block, timestamp);
}

// The block is still read, so a failed read is reported even though a good one gives an empty
// list.
Result<std::vector<DeviceProperty>> ParseGPSData(ByteReader& reader, const std::string&) {
  auto block = ReadGPSData(reader);
  if (!block) return Fail(block.error());
  return std::vector<DeviceProperty>{};
}

Result<DeviceStatus> HandleMessage(const TRDPReceiver& receiver, Bytes datagram) {
  std::string timestamp = dst::ToStatusTimestamp(receiver.Clock()());
  Device device{"DHS", true, std::nullopt};
  Status walked = detail::WalkTRDPDatagram(datagram, [&](const DiagnosticBlock& block) {
    auto properties = DiagnosticProperties(block, timestamp);
    // The list is created only at the first diagnostic block, so a datagram without one leaves it
    // absent rather than empty. Later blocks append: two blocks give 42 properties.
    if (!device.properties) device.properties.emplace();
    device.properties->insert(device.properties->end(), std::make_move_iterator(properties.begin()),
                              std::make_move_iterator(properties.end()));
  });
  // Comes before the error return so that failed datagrams are counted too.
  detail::CountTRDPDatagram(walked.has_value());
  if (!walked) return Fail(walked.error());
  DeviceStatus status;
  status.header.rolling_stock_number = receiver.Header().RollingStockNumber();
  // Moved only now, because the callback above reads it by reference for every block.
  status.header.time_of_generation = std::move(timestamp);
  status.devices.push_back(std::move(device));
  return status;
}

}  // namespace korvane::dhs::v2
