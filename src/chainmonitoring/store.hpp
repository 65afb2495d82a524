#pragma once

// The registry of chain-monitoring metrics, grouped by check name (the service name under which
// Checkmk files them). Metrics are found or created by title and never removed; each check's
// metrics are kept sorted byte-wise by GetTitle(), which is the order of the spool file lines.
//
//   auto rate = store.Rate("korvane", "FromRS_DHS", "pd0c_received_ok");   // null if invalid
//   if (rate) rate->Increment();
// Thread-safety: every operation may be called from any thread. Lock order: metrics (or stats)
// lock, then a metric's own lock; visitors run under the store lock and must not call back into
// the store.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "chainmonitoring/clock.hpp"
#include "chainmonitoring/histogram.hpp"
#include "chainmonitoring/metrics.hpp"
#include "common/error.hpp"

namespace korvane::chainmonitoring {

class Store {
 public:
  // Called with every (check, metric); returned errors are collected, the walk goes on.
  using Visitor = std::function<Status(std::string_view check, const Identifiable& metric)>;

  Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Finds or creates the rate counter [title] or [title, subtitle] of `check`. Returns null, and
  // logs "Cannot add Chain Monitoring rate metric", when a name breaks the name rule.
  std::shared_ptr<RateMetric> Rate(std::string_view check, std::string_view title,
                                   std::string_view subtitle);

  // Finds or creates the histogram `title` of `check`; an existing one keeps its own interval.
  // Returns null, and logs "Cannot add Chain Monitoring histogram metric", for an invalid title.
  std::shared_ptr<HistogramMetric> Histogram(std::string_view check, std::string_view title,
                                             std::chrono::nanoseconds interval);

  // Adds a statistics metric to `check` (the spool's stats file lists them).
  void AddStat(std::string_view check, std::shared_ptr<Identifiable> metric);

  // Every metric (stat) of every check, checks in name order, metrics in title order; all errors
  // of the visitor joined, or success. The store lock is held for the whole walk.
  Status ForEachMetric(const Visitor& visitor) const;
  Status ForEachStat(const Visitor& visitor) const;

  // Forgets every metric and stat.
  void Reset();

  // Grows at every Reset: a metric looked up by name before is no longer in the store.
  std::uint64_t Generation() const noexcept { return generation_.load(std::memory_order_acquire); }

  // The clock that histograms created from now on use.
  void SetClock(Clock clock);

 private:
  // A metric's identity: its kind and identifier, which has one or two parts.
  struct Key {
    MetricType kind;
    std::uint8_t parts;
    std::string first;
    std::string second;
  };
  struct KeyView {
    MetricType kind;
    std::uint8_t parts;
    std::string_view first;
    std::string_view second;
  };
  struct KeyLess {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
      return std::tie(a.kind, a.parts, a.first, a.second) <
             std::tie(b.kind, b.parts, b.first, b.second);
    }
  };
  struct Check {
    struct Entry {
      std::string title;  // GetTitle(), kept as the sort key
      std::shared_ptr<Identifiable> metric;
    };
    std::vector<Entry> ordered;  // sorted by title, stable
    std::map<Key, std::shared_ptr<Identifiable>, KeyLess> index;
  };
  using Checks = std::map<std::string, Check, std::less<>>;

  static std::shared_ptr<Identifiable> FindMetric(const Checks& checks, std::string_view check,
                                                  const KeyView& key);
  static void AddVariable(Checks& checks, std::string_view check,
                          std::shared_ptr<Identifiable> metric);
  static Status ForEach(const Checks& checks, const Visitor& visitor);

  mutable std::mutex metrics_lock_;  // guards metrics_ and clock_
  Checks metrics_;
  Clock clock_;
  mutable std::mutex stats_lock_;  // guards stats_
  Checks stats_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace korvane::chainmonitoring
