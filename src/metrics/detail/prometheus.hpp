#pragma once

// The process-wide Prometheus registry: counter, gauge and histogram vectors addressed by label
// values, the standard process collector, and the text exposition format 0.0.4 as the Go client
// writes it (families sorted by name, label pairs sorted by label name, samples sorted by label
// values, numbers in Go's shortest "%g" form).
//
//   auto vec = detail::NewCounterVec("udp_send_count", "help", {"device", "result"});
//   (*vec)->With({"DHS", "success"})->Inc();
//   std::string text = detail::Registry::Default().Expose();
// Only the metrics library includes this header.
// Thread-safety: registration, With(), the children's updates and Expose() may run concurrently;
// With() for an existing label set takes a shared lock and does not allocate.

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace korvane::metrics::detail {

// 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10 (seconds).
const std::vector<double>& DefaultBuckets();

// Appends `value` as strconv.FormatFloat(value, 'g', -1, 64) does, with +Inf, -Inf and NaN.
void AppendFloat(std::string& out, double value);
std::string FormatFloat(double value);

// Appends a label value with \\, \" and \n escaped.
void AppendLabelValue(std::string& out, std::string_view value);
// Appends a help text with \\ and \n escaped.
void AppendHelp(std::string& out, std::string_view help);

bool IsValidMetricName(std::string_view name) noexcept;
bool IsValidLabelName(std::string_view name) noexcept;

// One metric family's exposition text, keyed by its name for sorting.
struct FamilyText {
  std::string name;
  std::string text;
};

// Something the registry asks for samples at every scrape.
class Collector {
 public:
  virtual ~Collector() = default;
  // The family names this collector owns; fixed for its life.
  virtual std::vector<std::string> Names() const = 0;
  // Appends one entry per family that has samples; a family without samples adds nothing.
  virtual void Collect(std::vector<FamilyText>& out) const = 0;
};

class CounterChild {
 public:
  void Inc() noexcept { Add(1); }
  // Negative amounts are ignored: a counter only grows.
  void Add(double amount) noexcept {
    if (amount >= 0) value_.fetch_add(amount, std::memory_order_relaxed);
  }
  double Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

class GaugeChild {
 public:
  void Set(double value) noexcept { value_.store(value, std::memory_order_relaxed); }
  void Add(double amount) noexcept { value_.fetch_add(amount, std::memory_order_relaxed); }
  void Inc() noexcept { Add(1); }
  double Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

class HistogramChild {
 public:
  // `bounds` are the finite upper bounds, strictly increasing; they outlive the child.
  explicit HistogramChild(const std::vector<double>& bounds);

  void Observe(double value) noexcept;

  struct Snapshot {
    std::vector<std::uint64_t> cumulative;  // one per finite bound
    std::uint64_t count = 0;
    double sum = 0;
  };
  // Buckets, sum and count taken together, so that a scrape never sees them disagree.
  Snapshot Read() const;

 private:
  const std::vector<double>& bounds_;
  mutable std::mutex mu_;
  std::vector<std::uint64_t> counts_;  // per bucket, not cumulative; the last is above every bound
  std::uint64_t count_ = 0;
  double sum_ = 0;
};

enum class Kind { kCounter, kGauge, kHistogram };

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

// A family of children of one kind, one child per combination of label values.
template <typename Child>
class Vec final : public Collector {
 public:
  Vec(std::string name, std::string help, std::vector<std::string> labels, Kind kind,
      std::vector<double> bounds = {});

  // The child of these label values (in label order), created on first use; null when the
  // number of values does not match the labels.
  Child* With(std::span<const std::string_view> values) noexcept;
  Child* With(std::initializer_list<std::string_view> values) noexcept {
    return With(std::span<const std::string_view>(values.begin(), values.size()));
  }
  // The child of these values if it exists, else null; never creates one.
  const Child* Find(std::initializer_list<std::string_view> values) const noexcept;

  const std::string& Name() const noexcept { return name_; }
  std::vector<std::string> Names() const override { return {name_}; }
  void Collect(std::vector<FamilyText>& out) const override;

 private:
  void AppendSample(std::string& out, std::string_view suffix,
                    const std::vector<std::string>& values, std::string_view extra_label,
                    std::string_view extra_value, double value) const;

  const std::string name_;
  const std::string help_;
  const std::vector<std::string> labels_;
  const Kind kind_;
  const std::vector<double> bounds_;
  std::vector<std::size_t> labelOrder_;  // label indices sorted by label name

  mutable std::shared_mutex mu_;  // guards children_; children update themselves
  std::map<std::vector<std::string>, std::unique_ptr<Child>, LabelValuesLess> children_;
};

using CounterVec = Vec<CounterChild>;
using GaugeVec = Vec<GaugeChild>;
using HistogramVec = Vec<HistogramChild>;

extern template class Vec<CounterChild>;
extern template class Vec<GaugeChild>;
extern template class Vec<HistogramChild>;

// process_cpu_seconds_total, process_open_fds, process_max_fds, process_virtual_memory_bytes,
// process_resident_memory_bytes and process_start_time_seconds, read from /proc at each scrape.
class ProcessCollector final : public Collector {
 public:
  std::vector<std::string> Names() const override;
  void Collect(std::vector<FamilyText>& out) const override;
};

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The process-wide registry, holding the process collector from the start.
  static Registry& Default();

  // Fails with "duplicate metrics collector registration attempted: <name>" when a name is
  // taken, by a registered collector or another of the batch; registers all or none.
  Status Register(std::shared_ptr<Collector> collector);
  Status Register(const std::vector<std::shared_ptr<Collector>>& collectors);

  // Every family with samples, in exposition format 0.0.4.
  std::string Expose() const;

  // Forgets every collector; only tests call this.
  void Clear();
  // Back to the start-up state of Default(): only the process collector. Only tests call this.
  void ResetToDefault();

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Collector>> collectors_;  // in registration order
};

// Vectors registered in the process-wide registry; errors name an invalid or taken name or
// label, or invalid buckets.
Result<std::shared_ptr<CounterVec>> NewCounterVec(std::string name, std::string help,
                                                  std::vector<std::string> labels);
Result<std::shared_ptr<GaugeVec>> NewGaugeVec(std::string name, std::string help,
                                              std::vector<std::string> labels);
Result<std::shared_ptr<HistogramVec>> NewHistogramVec(
    std::string name, std::string help, std::vector<std::string> labels,
    std::vector<double> buckets = DefaultBuckets());

// The same, made but not registered (for a registry of the caller's own).
Result<std::shared_ptr<CounterVec>> MakeCounterVec(std::string name, std::string help,
                                                   std::vector<std::string> labels);
Result<std::shared_ptr<GaugeVec>> MakeGaugeVec(std::string name, std::string help,
                                               std::vector<std::string> labels);
Result<std::shared_ptr<HistogramVec>> MakeHistogramVec(std::string name, std::string help,
                                                       std::vector<std::string> labels,
                                                       std::vector<double> buckets);

}  // namespace korvane::metrics::detail
