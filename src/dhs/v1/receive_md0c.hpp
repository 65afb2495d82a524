#pragma once

// The MD0C handler: turns one diagnostic datagram into a device-status document with the
// available device "DHS" and four properties, queues it and counts the datagram.
//
//   auto md0c = NewReceiveMD0CHandler(deviceStatusQueue, "94-85", stop);
//   Status s = md0c->Handle(datagram);   // error "failed to parse message" below 94 bytes
// Thread-safety: a handler belongs to the one worker loop that calls it; it keeps no state
// between calls.

#include <memory>
#include <optional>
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

// The four MD0C properties, in their fixed order, each measured at `measurementTime`.
std::vector<devicestatus::DeviceProperty> ConvertToProperties(const DiagMessage& diag_message,
                                                              const std::string& measurement_time);

class ReceiveMD0CHandler final : public FrameHandler {
 public:
  // `stop` ends a wait on a full `sender`; `clock` stamps the documents.
  ReceiveMD0CHandler(devicestatus::DeviceStatusQueue& sender, std::string_view rolling_stock_number,
                     std::stop_token stop, WallClock clock);

  // Decodes, builds, queues (waiting while the queue is full, giving up on stop) and counts.
  Status Handle(Bytes message) override;

  devicestatus::DeviceStatus ParseDiagMessageToDeviceStatus(const DiagMessage& message) const;

 private:
  devicestatus::DeviceStatusQueue* sender_;
  std::string rollingStockNumber_;
  std::stop_token stop_;
  WallClock clock_;
};

std::shared_ptr<ReceiveMD0CHandler> NewReceiveMD0CHandler(devicestatus::DeviceStatusQueue& sender,
                                                          std::string_view rolling_stock_number,
                                                          std::stop_token stop,
                                                          WallClock clock = SystemWallClock());

}  // namespace korvane::dhs::v1
