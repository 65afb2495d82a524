#pragma once

// Series of another subsystem whose values are read at every scrape of /metrics, for figures
// the subsystem keeps itself (a gauge of what a store holds, a count it keeps in an atomic).
//
//   return metrics::ServeObserved({{.name = "outbox_documents", .help = "Documents kept.",
//                                   .kind = metrics::ObservedKind::kGauge,
//                                   .series = {{.read = [s = stats] { return s->Kept(); }}}}});
// The families are served for the life of the process, so each `read` must stay callable that
// long (hold what it reads by shared_ptr). It is called on the scraping thread.
//
// A figure that only its source can bring up to date (a count the kernel keeps on a socket) is
// refreshed at the start of every scrape, before any series is read:
//
//   metrics::ScrapeRefresh refresh = metrics::RefreshAtScrape([s = state] { s->Poll(); });
// The refresh runs until the returned handle is dropped; a scrape already under way may call it
// once more after that, so it holds what it uses by shared_ptr.
// Thread-safety: ServeObserved and RefreshAtScrape may be called from any thread; `read` and
// the refresh run on the scrape's thread.

#include <cstdint>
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

// Keeps a refresh registered; dropping it (or assigning over it) ends the registration.
class ScrapeRefresh {
 public:
  ScrapeRefresh() noexcept = default;
  ScrapeRefresh(ScrapeRefresh&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  ScrapeRefresh& operator=(ScrapeRefresh&& other) noexcept;
  ScrapeRefresh(const ScrapeRefresh&) = delete;
  ScrapeRefresh& operator=(const ScrapeRefresh&) = delete;
  ~ScrapeRefresh();

 private:
  friend ScrapeRefresh RefreshAtScrape(std::function<void()> refresh);
  explicit ScrapeRefresh(std::uint64_t id) noexcept : id_(id) {}
  std::uint64_t id_ = 0;
};

// Calls `refresh` at the start of every scrape of /metrics until the handle is dropped.
[[nodiscard]] ScrapeRefresh RefreshAtScrape(std::function<void()> refresh);

}  // namespace korvane::metrics
