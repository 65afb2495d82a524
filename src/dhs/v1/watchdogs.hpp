#pragma once

// The receive side of the first-generation link: the distributor, which tells MD0C (94 bytes)
// from PD0C (69 bytes) by size alone, and the two watchdog loops that feed each kind to its
// handler; the PD0C loop also reports the DHS offline after `timeout` of PD0C silence and again
// every `timeout` while the silence lasts.
//
//   DatagramDistributor(stop, wg, handOver, md0cQueue, pd0cQueue);
//   WatchdogMD0CHandler(stop, wg, md0cQueue, md0cHandler);
//   WatchdogPD0CHandler(stop, wg, pd0cQueue, pd0cHandler, offlineHandler, 10s);
// Each function starts one worker loop on `wg` and returns; the loop ends on stop, logging one
// info line. Thread-safety: the loops share nothing but the queues, which are thread-safe.

#include <chrono>
#include <memory>
#include <stop_token>

#include "common/wait_group.hpp"
#include "dhs/shared/handlers.hpp"
#include "dhs/v1/datagram_queue.hpp"

namespace korvane::dhs::v1 {

// Ends with "datagram distributor shutdown". Datagrams of other sizes are logged, counted "nok"
// and dropped.
void DatagramDistributor(std::stop_token stop, WaitGroup& wg,
                         std::shared_ptr<DatagramQueue> incoming,
                         std::shared_ptr<DatagramQueue> md0c_listener_channel,
                         std::shared_ptr<DatagramQueue> pd0c_listener_channel);

// Ends with "watchdog MC0C handler shutdown".
void WatchdogMD0CHandler(std::stop_token stop, WaitGroup& wg,
                         std::shared_ptr<DatagramQueue> incoming,
                         std::shared_ptr<FrameHandler> handler);

// Ends with "watchdog handler shutdown". Every PD0C datagram, decodable or not, restarts the
// silence timer. A non-positive `timeout` switches offline reports off.
void WatchdogPD0CHandler(std::stop_token stop, WaitGroup& wg,
                         std::shared_ptr<DatagramQueue> incoming,
                         std::shared_ptr<FrameHandler> handler,
                         std::shared_ptr<TimeoutHandler> timeout_handler,
                         std::chrono::steady_clock::duration timeout);

}  // namespace korvane::dhs::v1
