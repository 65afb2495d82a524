#include "dhs/v1/receive_frame.hpp"

#include "chainmonitoring/prefix.hpp"
#include "dhs/shared/traffic.hpp"
#include "dhs/v1/receive_md0c.hpp"
#include "dhs/v1/receive_pd0c.hpp"
#include "logging/log.hpp"

namespace korvane::dhs::v1 {

namespace dst = devicestatus;

const FrameKind kMD0CFrame{
    .datagram = "md0c",
    .decode_failure = "failed to decode MD0C datagram",
    .parse = [](Bytes datagram, std::string_view rsn,
                const std::string& timestamp) -> Result<dst::DeviceStatus> {
      auto message = DecodeDiagMessage(datagram);
      if (!message) return Fail(message.error());
      return ParseDiagMessageToDeviceStatus(*message, rsn, timestamp);
    },
};

const FrameKind kPD0CFrame{
    .datagram = "pd0c",
    .decode_failure = "failed to decode PD0C datagram",
    .parse = [](Bytes datagram, std::string_view rsn,
                const std::string& timestamp) -> Result<dst::DeviceStatus> {
      auto message = DecodePD0CMessage(datagram);
      if (!message) return Fail(message.error());
      return ParsePD0CMessageToDeviceStatus(*message, rsn, timestamp);
    },
};

dst::DeviceStatus AvailableDocument(std::string_view rolling_stock_number,
                                    const std::string& timestamp,
                                    std::vector<dst::DeviceProperty> properties) {
  dst::DeviceStatus status = dst::NewDHSStatus(rolling_stock_number, timestamp, true, 0);
  logging::Debug("Generating DeviceStatus message for RSU {} at {}", rolling_stock_number,
                 timestamp);
  status.devices.front().properties = std::move(properties);
  return status;
}

ReceiveFrameHandler::ReceiveFrameHandler(const FrameKind& kind, dst::DeviceStatusQueue& sender,
                                         std::string_view rolling_stock_number,
                                         std::stop_token stop, WallClock clock)
    : kind_(kind),
      sender_(&sender),
      rolling_stock_number_(rolling_stock_number),
      stop_(std::move(stop)),
      clock_(std::move(clock)) {}

Status ReceiveFrameHandler::Handle(Bytes message) {
  auto document = kind_.parse(message, rolling_stock_number_, dst::ToStatusTimestamp(clock_()));
  if (!document) {
    logging::WithError(document.error()).Error("{}", kind_.decode_failure);
    RecordRate(chainmonitoring::kPrefixFromRs, "rx", kind_.datagram, "nok");
    return Fail(ErrParseMessage());
  }
  // A document dropped at shutdown still counts: the datagram itself was decoded.
  sender_->Push(std::move(*document), stop_);
  RecordRate(chainmonitoring::kPrefixFromRs, "rx", kind_.datagram, "ok");
  return {};
}

std::unique_ptr<ReceiveFrameHandler> NewReceiveMD0CHandler(dst::DeviceStatusQueue& sender,
                                                           std::string_view rolling_stock_number,
                                                           std::stop_token stop, WallClock clock) {
  return std::make_unique<ReceiveFrameHandler>(kMD0CFrame, sender, rolling_stock_number,
                                               std::move(stop), std::move(clock));
}

std::unique_ptr<ReceiveFrameHandler> NewReceivePD0CHandler(dst::DeviceStatusQueue& sender,
                                                           std::string_view rolling_stock_number,
                                                           std::stop_token stop, WallClock clock) {
  return std::make_unique<ReceiveFrameHandler>(kPD0CFrame, sender, rolling_stock_number,
                                               std::move(stop), std::move(clock));
}

}  // namespace korvane::dhs::v1
