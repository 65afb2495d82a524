#pragma once

// The PD0C handler, which turns one process-data datagram into a document with the available
// device "DHS" and twenty properties, and the timeout handler, which reports the DHS offline
// (device "DHS" unavailable, empty property list) when no PD0C datagram has come in time.
//
//   auto pd0c = NewReceivePD0CHandler(deviceStatusQueue, "94-85", stop);
//   auto offline = NewReceivePD0CTimeoutHandler(deviceStatusQueue, "94-85", stop);
// Thread-safety: both belong to the PD0C watchdog loop that calls them; neither keeps state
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
#include "dhs/v1/frames.hpp"

namespace korvane::dhs::v1 {

// The twenty PD0C properties, in their fixed order, each measured at `measurementTime`.
std::vector<devicestatus::DeviceProperty> ConvertToPD0CProperties(
    const PD0CMessage& diag_message, const std::string& measurement_time);

class ReceivePD0CHandler final : public FrameHandler {
 public:
  // `stop` ends a wait on a full `sender`; `clock` stamps the documents.
  ReceivePD0CHandler(devicestatus::DeviceStatusQueue& sender, std::string_view rolling_stock_number,
                     std::stop_token stop, WallClock clock);

  // Decodes, builds, queues (waiting while the queue is full, giving up on stop) and counts;
  // error "failed to parse message" below 69 bytes.
  Status Handle(Bytes message) override;

  devicestatus::DeviceStatus ParsePD0CMessageToDeviceStatus(const PD0CMessage& message) const;

 private:
  devicestatus::DeviceStatusQueue* sender_;
  std::string rollingStockNumber_;
  std::stop_token stop_;
  WallClock clock_;
};

class ReceivePD0CTimeoutHandler final : public TimeoutHandler {
 public:
  ReceivePD0CTimeoutHandler(devicestatus::DeviceStatusQueue& sender,
                            std::string_view rolling_stock_number, std::stop_token stop,
                            WallClock clock);

  // Builds and queues one offline document; not counted as a datagram.
  void Handle() override;

  devicestatus::DeviceStatus OfflineDeviceStatus() const;

 private:
  devicestatus::DeviceStatusQueue* sender_;
  std::string rollingStockNumber_;
  std::stop_token stop_;
  WallClock clock_;
};

std::shared_ptr<ReceivePD0CHandler> NewReceivePD0CHandler(devicestatus::DeviceStatusQueue& sender,
                                                          std::string_view rolling_stock_number,
                                                          std::stop_token stop,
                                                          WallClock clock = SystemWallClock());

std::shared_ptr<ReceivePD0CTimeoutHandler> NewReceivePD0CTimeoutHandler(
    devicestatus::DeviceStatusQueue& sender, std::string_view rolling_stock_number,
    std::stop_token stop, WallClock clock = SystemWallClock());

}  // namespace korvane::dhs::v1
