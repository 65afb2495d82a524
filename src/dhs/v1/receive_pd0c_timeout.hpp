#pragma once

// The PD0C timeout handler: reports the DHS offline (device "DHS" unavailable, empty property
// list) when no PD0C datagram has come in time.
//
//   auto offline = NewReceivePD0CTimeoutHandler(output, "94-85", stop);
//   offline->Handle();   // called by the PD0C watchdog when its silence timer expires
// Thread-safety: belongs to the PD0C watchdog loop that calls it; keeps no state between calls.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "devicestatus/document_writer.hpp"
#include "devicestatus/output.hpp"
#include "dhs/shared/handlers.hpp"

namespace korvane::dhs::v1 {

class ReceivePD0CTimeoutHandler final : public TimeoutHandler {
 public:
  ReceivePD0CTimeoutHandler(devicestatus::DocumentOutput& sender,
                            std::string_view rolling_stock_number, std::stop_token stop,
                            WallClock clock);

  // Writes and delivers one offline document (waiting as the output says, giving up on
  // stop); not counted as a datagram.
  void Handle() override;

 private:
  devicestatus::DocumentOutput* sender_;
  devicestatus::DocumentHeader header_;
  std::stop_token stop_;
  WallClock clock_;
  std::string document_;  // reused: swapped with a spent one at every hand-over
};

std::unique_ptr<ReceivePD0CTimeoutHandler> NewReceivePD0CTimeoutHandler(
    devicestatus::DocumentOutput& sender, std::string_view rolling_stock_number,
    std::stop_token stop, WallClock clock = SystemWallClock());

}  // namespace korvane::dhs::v1
