/*
 * Writes a document that marks the device unavailable and delivers it through the same kind of
 * output as the datagram handlers. Each call stamps a new document from the clock and adds no
 * properties before finishing it.
 */
#include "dhs/v1/receive_pd0c_timeout.hpp"

#include "devicestatus/device_status.hpp"
#include "logging/log.hpp"

namespace korvane::dhs::v1 {

namespace dst = devicestatus;

// Only the address of `sender` is kept, so the output must outlive this handler.
ReceivePD0CTimeoutHandler::ReceivePD0CTimeoutHandler(dst::DocumentOutput& sender,
                                                     std::string_view rolling_stock_number,
                                                     std::stop_token stop, WallClock clock)
    : sender_(&sender),
      header_(rolling_stock_number),
      stop_(std::move(stop)),
      clock_(std::move(clock)) {}

void ReceivePD0CTimeoutHandler::Handle() {
  const auto timestamp = dst::MakeStatusTimestamp(clock_());
  dst::DocumentBuilder document(header_, document_, timestamp.View(), false);
  // With nothing added, kEmpty decides how the list appears: present and empty.
  document.Finish(dst::DocumentBuilder::EmptyList::kEmpty);
  logging::Debug("Generating PD0C DeviceStatus offline message");
  // Refused only when the service is stopping: the DHS's silence is then no news to report.
  if (sender_->Deliver(document_, stop_) == dst::HandOff::kStopped) return;
}

std::unique_ptr<ReceivePD0CTimeoutHandler> NewReceivePD0CTimeoutHandler(
    dst::DocumentOutput& sender, std::string_view rolling_stock_number, std::stop_token stop,
    WallClock clock) {
  return std::make_unique<ReceivePD0CTimeoutHandler>(sender, rolling_stock_number, std::move(stop),
                                                     std::move(clock));
}

}  // namespace korvane::dhs::v1
