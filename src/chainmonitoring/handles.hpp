#pragma once

// Metric handles: what a counting path keeps instead of looking its metric up at every event.
// The names are fixed (and formatted) once, when the handle is made; the metric is looked up in
// the process-wide store at the first event and again only after the check name or the store
// changed (Configure, a reset), so a handle counts exactly where a lookup per event would.
//
//   static const chainmonitoring::RateHandle kPD0COk(GetName(kPrefixFromRS, "DHS"),
//                                                    "pd0c_received_ok");
//   kPD0COk.Increment();                       // a few loads and the metric's own lock
//
//   const chainmonitoring::HistogramHandle sent("ToKAVU_Korvane_2xx", kUnitMilliseconds);
//   sent.Append(12);
//
// A name that breaks the name rule gives no metric: the store logs "Cannot add Chain Monitoring
// ... metric" once per lookup and the handle counts nothing.
// Thread-safety: a handle may be used from any number of threads at once; it must outlive its
// uses. Making one takes no lock and touches no store.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chainmonitoring/histogram.hpp"
#include "chainmonitoring/metrics.hpp"
#include "chainmonitoring/units.hpp"

namespace korvane::chainmonitoring {

// Changes whenever a lookup by name could give another metric than before: the spooler was
// configured or reset, or the store was reset.
std::uint64_t LookupGeneration() noexcept;

namespace detail {

// The metric a handle resolved to, for the generation it was resolved in. Every metric it ever
// resolved to stays alive as long as the handle, so a thread still counting on a metric that a
// reset replaced never touches freed memory.
template <typename M>
class ResolvedMetric {
 public:
  // The current metric (null when the names are invalid), resolving it through `lookup` when the
  // generation moved on.
  template <typename Lookup>
  M* Get(const Lookup& lookup) const {
    const std::uint64_t now = LookupGeneration();
    // Written in the order metric, then generation: seeing this generation means seeing its
    // metric (or a later one).
    if (generation_.load(std::memory_order_acquire) == now) {
      return metric_.load(std::memory_order_acquire);
    }
    std::shared_ptr<M> metric = lookup();
    M* raw = metric.get();
    std::lock_guard lock(mu_);
    if (metric) kept_.push_back(std::move(metric));
    // Threads that resolved at once store in generation order, never an older one over a newer.
    const std::uint64_t stored = generation_.load(std::memory_order_relaxed);
    if (stored == kNever || stored < now) {
      metric_.store(raw, std::memory_order_release);
      generation_.store(now, std::memory_order_release);
    }
    return raw;
  }

 private:
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  mutable std::atomic<std::uint64_t> generation_{kNever};
  mutable std::atomic<M*> metric_{nullptr};
  mutable std::mutex mu_;  // guards kept_
  mutable std::vector<std::shared_ptr<M>> kept_;
};

}  // namespace detail

// A rate counter [title] or [title, subtitle] of the current check.
class RateHandle {
 public:
  explicit RateHandle(std::string title, std::string subtitle = {});
  RateHandle(const RateHandle&) = delete;
  RateHandle& operator=(const RateHandle&) = delete;

  void Increment() const;
  // A negative n is ignored, as by RateMetric::IncrementBy.
  void IncrementBy(std::int64_t n) const;
  // The metric counted now; null when a name breaks the name rule.
  RateMetric* Get() const;

  const std::string& Title() const noexcept { return title_; }
  const std::string& Subtitle() const noexcept { return subtitle_; }

 private:
  const std::string title_;
  const std::string subtitle_;
  detail::ResolvedMetric<RateMetric> resolved_;
};

// A histogram of the current check, given `unit` when the lookup creates it.
class HistogramHandle {
 public:
  explicit HistogramHandle(std::string title, Unit unit = kNoUnit);
  HistogramHandle(const HistogramHandle&) = delete;
  HistogramHandle& operator=(const HistogramHandle&) = delete;

  void Append(double value) const;
  // The histogram appended to now; null when the title breaks the name rule.
  HistogramMetric* Get() const;

  const std::string& Title() const noexcept { return title_; }

 private:
  const std::string title_;
  const Unit unit_;
  detail::ResolvedMetric<HistogramMetric> resolved_;
};

}  // namespace korvane::chainmonitoring
