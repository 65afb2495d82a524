#pragma once

// Assembly of the second-generation DHS link: a UDP listener on the TRDP port hands datagrams to
// the TRDP receiver, which queues one device-status document per good datagram.
//
//   Result<TRDPLink> link = DhsV2(stop, wg, config.dhstrdp.port, statusQueue, rsn, start_listener);
//   ...            // keep `link` until wg.Wait() has returned
// The listener is started through `StartListener`, so this library needs no socket code.
// Thread-safety: dhsV2 is called once, from start-up.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "chainmonitoring/prefix.hpp"
#include "common/error.hpp"
#include "common/wait_group.hpp"
#include "devicestatus/device_status.hpp"
#include "dhs/v2/trdp_receiver.hpp"

namespace korvane::dhs::v2 {

// Five seconds without a datagram end one receive attempt, counted "timeout" by the listener.
inline constexpr std::chrono::seconds kTRDPReceiveTimeout{5};

// How the TRDP link's UDP listener is to be set up.
struct ListenerSettings {
  std::string address;                       // "0.0.0.0:<dhs_trdp.port>"
  std::chrono::nanoseconds receive_timeout;  // kTRDPReceiveTimeout
  std::chrono::nanoseconds hold_down;        // 0: hold-down off
  chainmonitoring::Prefix prefix;            // PrefixFromRS
  std::string device;                        // "DHS"
  std::string frame_name;                    // "TDRP", the letters in this order
};

ListenerSettings TrdpListenerSettings(std::int64_t port);

// Creates a UDP listener with `settings`, sets its hold-down time and metric labels, and starts
// it on `wg`, handing every datagram to `incoming`. Returns whatever keeps the started listener
// alive, or the error of creating it.
using StartListener = std::function<Result<std::shared_ptr<void>>(
    const ListenerSettings& settings, DatagramQueue& incoming, std::stop_token stop,
    WaitGroup& wg)>;

// Everything the link's worker loops use. Destroy it only after the wait group has drained.
struct TRDPLink {
  std::unique_ptr<DatagramQueue> incoming;
  std::shared_ptr<void> listener;
  std::unique_ptr<TRDPReceiver> receiver;
};

// Starts the listener, then the receiver. When the listener cannot be set up, returns its error
// and starts nothing.
Result<TRDPLink> DhsV2(std::stop_token stop, WaitGroup& wg, std::int64_t trdp_port,
                       devicestatus::DeviceStatusQueue& outgoing, std::string rolling_stock_number,
                       const StartListener& start_listener, WallClock clock = SystemWallClock());

}  // namespace korvane::dhs::v2
