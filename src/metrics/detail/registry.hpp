#pragma once

// The Prometheus side of the metrics library, on prometheus-cpp: label-addressed families whose
// series are looked up without building a label map, the standard process series, and the
// process-wide exposition (families sorted by name, series by label values, label values valid
// UTF-8 and escaped).
//
//   detail::LabelledFamily<prometheus::Counter> udp(family, {"device", "result"});
//   udp.With({"DHS", "success"})->Increment();
//   std::string text = detail::Registry::Default().Expose();
// Only the metrics library (and its tests) include this header.
// Thread-safety: everything here may be used from any thread; With() for an existing series
// takes a shared lock and does not allocate.

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "metrics/detail/process_collector.hpp"

namespace korvane::metrics::detail {

// 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10 (seconds).
const std::vector<double>& DefaultBuckets();

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUTF8(std::string_view text);

// Names as Prometheus allows them; errors name the offending name.
Status CheckMetricName(std::string_view name);
Status CheckLabelNames(std::string_view metric, const std::vector<std::string>& labels,
                       bool histogram);

// Orders label-value lists element by element; lets a span of string_views find a stored list.
struct LabelValuesLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const noexcept {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](std::string_view x, std::string_view y) { return x < y; });
  }
};

// A prometheus-cpp family whose series are addressed by label values in label order. Each
// series is created in the family (its label values made valid UTF-8) on first use and then
// found again without a label map: first among the few series this thread used last (no lock),
// then in the family's index (a shared lock).
template <typename T>
class LabelledFamily {
 public:
  // `family` must outlive this object; `buckets` only for histograms.
  LabelledFamily(prometheus::Family<T>& family, std::vector<std::string> labels,
                 std::vector<double> buckets = {});
  LabelledFamily(const LabelledFamily&) = delete;
  LabelledFamily& operator=(const LabelledFamily&) = delete;

  // The series of these values, created when missing; null when the number of values does not
  // match the labels (or memory ran out).
  T* With(std::span<const std::string_view> values) noexcept;
  T* With(std::initializer_list<std::string_view> values) noexcept {
    return With(std::span<const std::string_view>(values.begin(), values.size()));
  }
  // The series of these values if it exists; never creates one.
  const T* Find(std::initializer_list<std::string_view> values) const noexcept;

  const std::string& Name() const noexcept { return family_->GetName(); }

 private:
  prometheus::Family<T>* family_;
  const std::uint64_t id_;  // unique for the life of the process; keys the per-thread cache
  const std::vector<std::string> labels_;
  const std::vector<double> buckets_;
  mutable std::shared_mutex mu_;  // guards series_; the series update themselves
  std::map<std::vector<std::string>, T*, LabelValuesLess> series_;
};

extern template class LabelledFamily<prometheus::Counter>;
extern template class LabelledFamily<prometheus::Gauge>;
extern template class LabelledFamily<prometheus::Histogram>;

// Every family served at /metrics, and the names they hold.
class Registry {
 public:
  Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The process-wide registry: the process series from the start, the families of other
  // subsystems once they are made, the facade's collectors while it is configured.
  static Registry& Default();

  // Serves `collectable` under `names`. Fails with "duplicate metrics collector registration
  // attempted: <name>" when a name is taken, by another collectable or twice in `names`;
  // registers nothing then. `collectable` must outlive its registration.
  Status Register(const std::vector<std::string>& names,
                  const prometheus::Collectable& collectable);
  // Stops serving `collectable` and frees its names.
  void Unregister(const prometheus::Collectable& collectable);

  // A counter family of another subsystem, served for the life of the process; fails on an
  // invalid or taken name or label.
  Result<LabelledFamily<prometheus::Counter>*> NewCounterFamily(std::string name, std::string help,
                                                                std::vector<std::string> labels);
  // The same, never served (for a subsystem whose name was taken); never fails.
  LabelledFamily<prometheus::Counter>* DetachedCounterFamily(std::string name, std::string help,
                                                             std::vector<std::string> labels);

  // Every family with series, in the text exposition format 0.0.4. Runs the scrape hooks first.
  std::string Expose() const;

  // Calls `hook` at the start of every Expose until RemoveScrapeHook(id); returns the id.
  std::uint64_t AddScrapeHook(std::shared_ptr<const std::function<void()>> hook);
  void RemoveScrapeHook(std::uint64_t id);

 private:
  struct Entry {
    std::vector<std::string> names;
    const prometheus::Collectable* collectable;
  };
  Status CheckFree(const std::vector<std::string>& names) const;  // mu_ held

  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // in registration order
  // Copied out under mu_ and run outside it, so a hook may itself take locks of its owner.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const std::function<void()>>>> hooks_;
  std::uint64_t next_hook_id_ = 1;
  ProcessCollector process_;
  prometheus::Registry subsystems_;  // families of other subsystems, never removed
  prometheus::Registry detached_;    // never served
  std::deque<LabelledFamily<prometheus::Counter>> subsystem_families_;
};

// A family registered in `registry` with help text escaped as the exposition needs it
// (prometheus-cpp writes help as given).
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
