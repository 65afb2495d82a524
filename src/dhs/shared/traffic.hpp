#pragma once

// Counting of DHS datagrams: each datagram is one increment of a chain-monitoring rate
// (<prefix>_DHS / <kind>_<received|sent>_<result>) and one of the Prometheus counter vector
// datagram_total (device, datagram, direction, result), which is registered when the process
// starts, so its name is taken before anything counts.
//
//   // once, where the handler is built:
//   dhs::DatagramCounter decoded(kPrefixFromRS, "rx", "pd0c", "ok");
//   // per datagram: two increments, no lookup, no allocation
//   decoded.Increment();
//   // where the labels are not known in advance:
//   dhs::RecordRate(kPrefixFromRS, "rx", "", "nok");
// A DatagramCounter finds its rate in the chain-monitoring store when it is built: build it
// after chain monitoring is configured (start-up does so before any pipeline), so the rate is
// filed under the configured service name.
// Thread-safety: both may be used from any worker loop at once.

#include <memory>
#include <string_view>

#include "chainmonitoring/metrics.hpp"
#include "chainmonitoring/prefix.hpp"
#include "metrics/counter.hpp"

namespace korvane::dhs {

// `direction` "rx" or "tx"; `datagram` the kind ("md0c", "pd0c", "dhs_trdp", "md030a") or empty
// when unknown; `result` "ok" or "nok".
void RecordRate(chainmonitoring::Prefix prefix, std::string_view direction,
                std::string_view datagram, std::string_view result);

// RecordRate for one fixed set of arguments, looked up once.
class DatagramCounter {
 public:
  DatagramCounter(chainmonitoring::Prefix prefix, std::string_view direction,
                  std::string_view datagram, std::string_view result);

  void Increment() const noexcept;

 private:
  std::shared_ptr<chainmonitoring::RateMetric> rate_;  // null when the store refused the name
  metrics::CounterHandle total_;
};

// The datagram_total counter vector (device, datagram, direction, result).
const metrics::CounterVec& DatagramTotal();

}  // namespace korvane::dhs
