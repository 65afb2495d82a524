#pragma once

// What the MD0C and PD0C handlers share: one document per decoded datagram, stamped once, queued,
// then counted. Thread-safety: called from one watchdog loop at a time.

#include <stop_token>
#include <string>
#include <string_view>

#include "chainmonitoring/prefix.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "devicestatus/device_status.hpp"
#include "dhs/shared/traffic.hpp"
#include "logging/log.hpp"

namespace korvane::dhs::v1::detail {

// A document for the available device "DHS" whose one timestamp text stamps the header and every
// property that `convert(timestamp)` gives.
template <typename Convert>
devicestatus::DeviceStatus StampedDocument(const std::string& rolling_stock_number,
                                           const WallClock& clock, Convert&& convert) {
  const std::string timestamp = devicestatus::ToStatusTimestamp(clock());
  devicestatus::DeviceStatus status =
      devicestatus::NewDHSStatus(rolling_stock_number, timestamp, true, 0);
  logging::Debug("Generating DeviceStatus message for RSU {} at {}", rolling_stock_number,
                 timestamp);
  status.devices.front().properties = convert(timestamp);
  return status;
}

// Queues the document built from a decoded datagram and counts it under `kind`; a datagram that
// did not decode logs `failure`, counts "nok" and fails with `parseError`.
template <typename Message, typename Build>
Status QueueDecoded(const Result<Message>& decoded, std::string_view kind, std::string_view failure,
                    const Error& parse_error, Build&& build, devicestatus::DeviceStatusQueue& queue,
                    std::stop_token stop) {
  if (!decoded) {
    logging::WithError(decoded.error()).Error("{}", failure);
    RecordRate(chainmonitoring::kPrefixFromRs, "rx", kind, "nok");
    return Fail(parse_error);
  }
  // A document dropped at shutdown still counts: the datagram itself was decoded.
  queue.Push(build(*decoded), std::move(stop));
  RecordRate(chainmonitoring::kPrefixFromRs, "rx", kind, "ok");
  return {};
}

}  // namespace korvane::dhs::v1::detail
