#pragma once

// The first-generation pipeline: UDP listener on the CoCe port → distributor → MD0C and PD0C
// watchdogs → device-status queue, and request watchdog → outgoing queue → UDP sender.
//
//   Status s = DhsV1(stop, wg, settings, deviceStatusQueue, rollingStockNumber,
//                    V1Links{.start_listener = ..., .start_sender = ...});
// The UDP listener and sender are reached through V1Links, so the pipeline can run on queues
// alone. Thread-safety: call dhsV1 once, from the start-up thread; the loops it starts share
// nothing but their queues.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "chainmonitoring/prefix.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/wait_group.hpp"
#include "devicestatus/device_status.hpp"
#include "dhs/v1/datagram_queue.hpp"

namespace korvane::dhs::v1 {

// The configuration the pipeline needs, taken from the service configuration.
struct V1Settings {
  std::int64_t co_ce_port = 0;                             // coce.port
  std::string dhs_address;                                 // dhs.address
  std::int64_t dhs_port = 0;                               // dhs.port
  std::chrono::steady_clock::duration timeout{};           // dhs.timeout_in_seconds
  std::chrono::steady_clock::duration request_interval{};  // dhs.request_interval_in_seconds
  WallClock clock = SystemWallClock();                     // stamps documents and requests
};

// How the UDP listener on the CoCe port is to be set up.
struct ListenerSetup {
  std::string address;  // "0.0.0.0:<coce.port>"
  std::chrono::seconds receive_timeout{5};
  std::chrono::nanoseconds hold_down{0};
  chainmonitoring::Prefix metric_prefix = chainmonitoring::kPrefixFromRs;
  std::string metric_device = "DHS";
  std::string metric_frame_name = "MD0C_PD0C";
};

// How the UDP sender of MD03-0A requests is to be set up.
struct SenderSetup {
  std::string frame_name;   // metric label of the written frames
  std::string dhs_address;  // host name or IP address, without port
  std::int64_t dhs_port = 0;
  std::chrono::seconds retry_wait{10};  // wait before giving up on an unresolvable address
};

struct V1Links {
  // Creates the listener as `setup` says with `handOver` as its queue, then starts it on `wg`;
  // returns the error when the address or socket fails. Called first.
  std::function<Status(std::stop_token stop, WaitGroup& wg, const ListenerSetup& setup,
                       std::shared_ptr<DatagramQueue> hand_over)>
      start_listener;
  // Starts the UDP sender on `wg`, reading `outgoing`. Called last.
  std::function<void(std::stop_token stop, WaitGroup& wg, const SenderSetup& setup,
                     std::shared_ptr<DatagramQueue> outgoing)>
      start_sender;
};

// Creates the queues, starts the listener, the distributor, both watchdogs, the request
// watchdog and the sender, in this order. Everything runs on `wg` until `stop`;
// `deviceMonitoringSenderChannel` must outlive `wg.Wait()`. When the listener cannot be set up,
// returns its error and starts nothing.
Status DhsV1(std::stop_token stop, WaitGroup& wg, const V1Settings& cfg,
             devicestatus::DeviceStatusQueue& device_monitoring_sender_channel,
             std::string_view rolling_stock_number, const V1Links& links);

}  // namespace korvane::dhs::v1
