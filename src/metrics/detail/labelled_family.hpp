#pragma once

// Label-addressed families on prometheus-cpp, whose series are looked up without building a
// label map.
//
//   detail::LabelledFamily<prometheus::Counter> udp(family, {"device", "result"});
//   udp.With({"DHS", "success"})->Increment();
// Only the metrics library (and its tests) include this header.
// Thread-safety: a family may be used from any thread; With() for an existing series takes a
// shared lock and does not allocate.

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::metrics::detail {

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

}  // namespace korvane::metrics::detail
