#pragma once

// Counting of DHS datagrams: one chain-monitoring rate and one datagram_total sample per call.
// Thread-safety: may be called from any worker loop at once.

#include <string_view>

#include "chainmonitoring/prefix.hpp"
#include "metrics/counter.hpp"

namespace korvane::dhs {

// `direction` "rx" or "tx"; `datagram` the kind ("md0c", "pd0c", "dhs_trdp", "md030a") or empty
// when unknown; `result` "ok" or "nok".
void RecordRate(chainmonitoring::Prefix prefix, std::string_view direction,
                std::string_view datagram, std::string_view result);

// The datagram_total counter vector (device, datagram, direction, result), registered in the
// process-wide registry on first use; start-up calls it once so the name is taken early.
const metrics::CounterVec& DatagramTotal();

}  // namespace korvane::dhs
