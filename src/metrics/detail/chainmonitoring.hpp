#pragma once

// The chain-monitoring back-end of the metrics facade: every UDP or HTTP event it is told of
// becomes the increment of one chain-monitoring rate.
//
//   detail::ChainmonitoringMetrics cm(true);
//   cm.RecordUDP(kPrefixFromRS, "rx", "DHS", "MD0C_PD0C", "success");
// Only the metrics library (and its tests) include this header.
// Thread-safety: immutable after construction; recording may run on any thread.

#include <memory>
#include <string_view>

#include "chainmonitoring/metrics.hpp"
#include "chainmonitoring/prefix.hpp"

namespace korvane::metrics::detail {

class ChainmonitoringMetrics {
 public:
  explicit ChainmonitoringMetrics(bool on) : enabled(on) {}

  void RecordUDP(chainmonitoring::Prefix prefix, std::string_view dir, std::string_view device,
                 std::string_view frame_name, std::string_view result) const;
  void RecordHTTPSendRequest(chainmonitoring::Prefix prefix, std::string_view path,
                             std::string_view method, std::string_view status_code) const;

  // The rates these count, for a caller that keeps them; null when the store refuses the names
  // (or, for an HTTP send, when the path is empty).
  static std::shared_ptr<chainmonitoring::RateMetric> UDPRate(chainmonitoring::Prefix prefix,
                                                              std::string_view dir,
                                                              std::string_view device,
                                                              std::string_view frame_name,
                                                              std::string_view result);
  static std::shared_ptr<chainmonitoring::RateMetric> HTTPSendRate(chainmonitoring::Prefix prefix,
                                                                   std::string_view path,
                                                                   std::string_view method,
                                                                   std::string_view status_code);

  const bool enabled;
};

}  // namespace korvane::metrics::detail
