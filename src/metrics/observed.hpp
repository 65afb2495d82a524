#pragma once

// Series of another subsystem whose values are read at every scrape of /metrics, for figures
// the subsystem keeps itself (a gauge of what a store holds, a count it keeps in an atomic).
//
//   metrics::ServeObserved({{.name = "outbox_documents", .help = "Documents kept.",
//                            .kind = metrics::ObservedKind::kGauge,
//                            .series = {{.labels = {}, .read = [stats] { return ...; }}}}});
// The families are served for the life of the process, so each `read` must stay callable that
// long (hold what it reads by shared_ptr). It is called on the scraping thread.
// Thread-safety: ServeObserved may be called from any thread; `read` from the scrape's thread.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace korvane::metrics {

enum class ObservedKind { kGauge, kCounter };

struct ObservedSeries {
  std::vector<std::pair<std::string, std::string>> labels;  // name, value
  std::function<double()> read;
};

struct ObservedFamily {
  std::string name;
  std::string help;
  ObservedKind kind = ObservedKind::kGauge;
  std::vector<ObservedSeries> series;
};

// Serves `families` at /metrics from now on. Fails, serving none of them, when a name or label
// is invalid or a name is taken (a second call with the same names).
Status ServeObserved(std::vector<ObservedFamily> families);

}  // namespace korvane::metrics
