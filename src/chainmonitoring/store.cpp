/*
 * Keeps two registries, metrics and stats, each mapping a check name to an index for lookup by
 * identity and a vector sorted by title for walking. Rate() and Histogram() search the index and,
 * on a miss, create the metric and pass it to AddVariable(), which fills both containers;
 * AddStat() goes there without a search. The static helpers take no lock and rely on their caller
 * holding the registry's mutex.
 */
#include "chainmonitoring/store.hpp"

#include <algorithm>

#include "logging/log.hpp"

namespace korvane::chainmonitoring {
namespace {

// The identity a rate with these names gets: [title] without a subtitle, else [title, subtitle].
// Built the same way as GetIdentifier(), so the same arguments always find the same metric (also
// with an empty title).
template <typename K>
K RateKey(std::string_view title, std::string_view subtitle) {
  if (subtitle.empty()) return K{kMetricRate, 1, title, {}};
  return K{kMetricRate, 2, title, subtitle};
}

}  // namespace

// The maps start out empty, so this Reset() only moves the generation from 0 to 1.
Store::Store() : clock_(SystemClock()) { Reset(); }

std::shared_ptr<Identifiable> Store::FindMetric(const Checks& checks, std::string_view check,
                                                const KeyView& key) {
  const auto list = checks.find(check);
  if (list == checks.end()) return nullptr;
  const auto found = list->second.index.find(key);
  if (found == list->second.index.end()) return nullptr;
  return found->second;
}

void Store::AddVariable(Checks& checks, std::string_view check,
                        std::shared_ptr<Identifiable> metric) {
  auto list = checks.find(check);
  if (list == checks.end()) list = checks.emplace(std::string(check), Check{}).first;
  Check& entry = list->second;

  const std::vector<std::string> id = metric->GetIdentifier();
  // Missing parts become empty strings; the part count keeps ["a"] (1, "a", "") apart from ["a",
  // ""] (2, "a", "").
  Key key{metric->GetMetricType(), static_cast<std::uint8_t>(id.size()),
          id.empty() ? std::string() : id[0], id.size() > 1 ? id[1] : std::string()};
  // If the key is already present, the index keeps its first metric, yet the new one still joins
  // the ordered list below.
  entry.index.emplace(std::move(key), metric);

  // Inserting after every equal title is what appending and then sorting stably would give.
  std::string title = metric->GetTitle();
  // With titles a, b, b, c, a new b lands at index 3, before c. The search has to finish before
  // title is moved from.
  const auto at =
      std::upper_bound(entry.ordered.begin(), entry.ordered.end(), title,
                       [](const std::string& t, const Check::Entry& e) { return t < e.title; });
  entry.ordered.insert(at, Check::Entry{std::move(title), std::move(metric)});
}

std::shared_ptr<RateMetric> Store::Rate(std::string_view check, std::string_view title,
                                        std::string_view subtitle) {
  // One lock spans lookup and insertion, so two threads asking for the same new rate cannot both
  // create it.
  std::lock_guard lock(metrics_lock_);
  if (auto found = FindMetric(metrics_, check, RateKey<KeyView>(title, subtitle))) {
    return std::dynamic_pointer_cast<RateMetric>(std::move(found));
  }
  auto created = NewRate(title, subtitle);
  // Nothing is stored on failure, so a repeated call with the same names tries and logs again.
  if (!created) {
    logging::WithError(created.error()).Error("Cannot add Chain Monitoring rate metric");
    return nullptr;
  }
  std::shared_ptr<RateMetric> rate = std::move(*created);
  AddVariable(metrics_, check, rate);
  logging::Debug("Added Chain Monitoring rate metric {}", rate->GetTitle());
  return rate;
}

std::shared_ptr<HistogramMetric> Store::Histogram(std::string_view check, std::string_view title,
                                                  std::chrono::nanoseconds interval) {
  std::lock_guard lock(metrics_lock_);
  if (auto found = FindMetric(metrics_, check, KeyView{kMetricHistogram, 1, title, {}})) {
    return std::dynamic_pointer_cast<HistogramMetric>(std::move(found));
  }
  auto created = NewHistogram(title, interval, clock_);
  if (!created) {
    logging::WithError(created.error()).Error("Cannot add Chain Monitoring histogram metric");
    return nullptr;
  }
  std::shared_ptr<HistogramMetric> histogram = std::move(*created);
  AddVariable(metrics_, check, histogram);
  logging::Debug("Added Chain Monitoring histogram metric {}", title);
  return histogram;
}

void Store::AddStat(std::string_view check, std::shared_ptr<Identifiable> metric) {
  if (!metric) return;
  std::lock_guard lock(stats_lock_);
  AddVariable(stats_, check, std::move(metric));
}

Status Store::ForEach(const Checks& checks, const Visitor& visitor) {
  std::vector<Error> errors;
  for (const auto& [check, list] : checks) {
    for (const auto& entry : list.ordered) {
      if (auto status = visitor(check, *entry.metric); !status) {
        errors.push_back(std::move(status.error()));
      }
    }
  }
  if (errors.empty()) return {};
  // A single error is passed on as it is; only two or more are joined.
  if (errors.size() == 1) return Fail(std::move(errors.front()));
  return Fail(Error::Join(errors));
}

Status Store::ForEachMetric(const Visitor& visitor) const {
  std::lock_guard lock(metrics_lock_);
  return ForEach(metrics_, visitor);
}

Status Store::ForEachStat(const Visitor& visitor) const {
  std::lock_guard lock(stats_lock_);
  return ForEach(stats_, visitor);
}

void Store::Reset() {
  Checks metrics;
  Checks stats;
  {
    // Both locks are held until the generation has risen, so no walk or lookup runs between the
    // swaps and the new number. Metrics lock first, then stats.
    std::scoped_lock lock(metrics_lock_);
    metrics_.swap(metrics);
    std::scoped_lock stats_lock(stats_lock_);
    stats_.swap(stats);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  // The old metrics are released outside the locks.
}

void Store::SetClock(Clock clock) {
  std::lock_guard lock(metrics_lock_);
  // An empty clock selects the system clock.
  clock_ = clock ? std::move(clock) : SystemClock();
}

}  // namespace korvane::chainmonitoring
