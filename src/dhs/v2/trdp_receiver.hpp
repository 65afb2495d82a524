#pragma once

// The TRDP receiver of the second-generation DHS link: takes each datagram from the UDP
// listener's hand-over, turns it into one device-status document and queues that document for
// the HTTP status sender. A datagram whose FDU frames do not all decode gives no document.
//
//   auto receiver = NewTRDPReceiver(incoming, outgoing, rollingStockNumber);
//   receiver->Start(stop, wg);   // the queues and the receiver must outlive the worker
// Thread-safety: handleMessage may be called from any thread (the receiver keeps no state
// between datagrams); Start is called once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/datagram.hpp"
#include "common/error.hpp"
#include "common/wait_group.hpp"
#include "devicestatus/device_status.hpp"
#include "dhs/shared/handlers.hpp"

namespace korvane::dhs::v2 {

// "unsupported FDU data": an FDU frame whose DataLength is neither a GPS nor a diagnostic block.
extern const Error kErrUnsupportedFduData;
// "failed to parse trdp header": a datagram shorter than the TRDP header.
extern const Error kErrParseTrdpHeader;

class TRDPReceiver {
 public:
  TRDPReceiver(DatagramQueue& incoming, devicestatus::DeviceStatusQueue& outgoing,
               std::string rolling_stock_number, WallClock clock);
  TRDPReceiver(const TRDPReceiver&) = delete;
  TRDPReceiver& operator=(const TRDPReceiver&) = delete;

  // Starts the receive loop as a worker counted on `wg`; it ends when `stop` is requested.
  void Start(std::stop_token stop, WaitGroup& wg);

  // The receive loop itself, on the calling thread.
  void Run(std::stop_token stop);

  // One datagram to its document, counted "ok" or "nok" as datagram "dhs_trdp".
  Result<devicestatus::DeviceStatus> HandleMessage(Bytes datagram) const;

 private:
  Result<devicestatus::DeviceStatus> Decode(Bytes datagram) const;

  DatagramQueue& incoming_;
  devicestatus::DeviceStatusQueue& outgoing_;
  const std::string rollingStockNumber_;
  const WallClock clock_;
};

std::unique_ptr<TRDPReceiver> NewTRDPReceiver(DatagramQueue& incoming,
                                              devicestatus::DeviceStatusQueue& outgoing,
                                              std::string rolling_stock_number,
                                              WallClock clock = SystemWallClock());

}  // namespace korvane::dhs::v2
