#pragma once

// Building the prometheus-cpp families the service serves: help texts escaped as the exposition
// needs them (prometheus-cpp writes help as given), and the default histogram buckets.
//
//   auto& family = detail::AddCounterFamily(registry, "udp_receive_count", "Datagrams.");
// Only the metrics library (and its tests) include this header.
// Thread-safety: as prometheus::Registry, which may be added to from any thread.

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvane::metrics::detail {

// 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10 (seconds).
const std::vector<double>& DefaultBuckets();

// A family registered in `registry`, its help text escaped.
prometheus::Family<prometheus::Counter>& AddCounterFamily(prometheus::Registry& registry,
                                                          const std::string& name,
                                                          std::string_view help);
prometheus::Family<prometheus::Gauge>& AddGaugeFamily(prometheus::Registry& registry,
                                                      const std::string& name,
                                                      std::string_view help);
prometheus::Family<prometheus::Histogram>& AddHistogramFamily(prometheus::Registry& registry,
                                                              const std::string& name,
                                                              std::string_view help);

}  // namespace korvane::metrics::detail
