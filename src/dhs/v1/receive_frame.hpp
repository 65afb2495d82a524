#pragma once

// The handler of the MD0C and PD0C datagrams: decodes one datagram into its device-status
// document, queues the document and counts the datagram. The two kinds differ only in their
// record and its properties, which a FrameKind names.
//
//   auto md0c = NewReceiveMD0CHandler(deviceStatusQueue, "94-85", stop);
//   Status s = md0c->Handle(datagram);   // "failed to parse message" when shorter than its record
// Thread-safety: a handler belongs to the one worker loop that calls it; it keeps no state
// between calls.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "devicestatus/device_status.hpp"
#include "dhs/shared/handlers.hpp"

namespace korvane::dhs::v1 {

// What tells the MD0C handler from the PD0C handler.
struct FrameKind {
  std::string_view datagram;        // the kind as counted: "md0c" or "pd0c"
  std::string_view decode_failure;  // error line for a datagram shorter than the record
  // The document of one datagram, every timestamp `timestamp`; the decoder's error when the
  // datagram is shorter than the record.
  Result<devicestatus::DeviceStatus> (*parse)(Bytes datagram, std::string_view rolling_stock_number,
                                              const std::string& timestamp);
};

extern const FrameKind kMD0CFrame;
extern const FrameKind kPD0CFrame;

class ReceiveFrameHandler final : public FrameHandler {
 public:
  // `stop` ends a wait on a full `sender`; `clock` stamps the documents.
  ReceiveFrameHandler(const FrameKind& kind, devicestatus::DeviceStatusQueue& sender,
                      std::string_view rolling_stock_number, std::stop_token stop, WallClock clock);

  // Decodes, builds, queues (waiting while the queue is full, giving up on stop), then counts
  // "ok"; a datagram shorter than the record logs the decode failure, counts "nok" and fails
  // with "failed to parse message".
  Status Handle(Bytes message) override;

 private:
  const FrameKind& kind_;
  devicestatus::DeviceStatusQueue* sender_;
  std::string rolling_stock_number_;
  std::stop_token stop_;
  WallClock clock_;
};

// The document of a decoded datagram: the available device "DHS" with `properties`, the header
// stamped `timestamp`; logs "Generating DeviceStatus message for RSU %s at %s" at debug level.
devicestatus::DeviceStatus AvailableDocument(std::string_view rolling_stock_number,
                                             const std::string& timestamp,
                                             std::vector<devicestatus::DeviceProperty> properties);

using ReceiveMD0CHandler = ReceiveFrameHandler;
using ReceivePD0CHandler = ReceiveFrameHandler;

std::unique_ptr<ReceiveFrameHandler> NewReceiveMD0CHandler(devicestatus::DeviceStatusQueue& sender,
                                                           std::string_view rolling_stock_number,
                                                           std::stop_token stop,
                                                           WallClock clock = SystemWallClock());

std::unique_ptr<ReceiveFrameHandler> NewReceivePD0CHandler(devicestatus::DeviceStatusQueue& sender,
                                                           std::string_view rolling_stock_number,
                                                           std::stop_token stop,
                                                           WallClock clock = SystemWallClock());

}  // namespace korvane::dhs::v1
