#pragma once

// The standard process series of the exposition, read from /proc at each scrape.
//
//   detail::ProcessCollector process;
//   std::vector<prometheus::MetricFamily> families = process.Collect();  // one per name in Names()
// Only the metrics library (and its tests) include this header.
// Thread-safety: Collect may run on any thread; it keeps no state between scrapes.

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <string>
#include <vector>

namespace korvane::metrics::detail {

// process_cpu_seconds_total, process_open_fds, process_max_fds, process_virtual_memory_bytes,
// process_resident_memory_bytes and process_start_time_seconds, read from /proc at each scrape.
class ProcessCollector final : public prometheus::Collectable {
 public:
  static const std::vector<std::string>& Names();
  std::vector<prometheus::MetricFamily> Collect() const override;
};

}  // namespace korvane::metrics::detail
