#include "metrics/detail/labelled_family.hpp"

#include <array>
#include <atomic>
#include <type_traits>
#include <utility>

#include "metrics/detail/names.hpp"

namespace korvane::metrics::detail {
namespace {

prometheus::Labels MakeLabels(const std::vector<std::string>& names,
                              std::span<const std::string_view> values) {
  prometheus::Labels labels;
  for (std::size_t i = 0; i < names.size(); ++i) labels.emplace(names[i], ValidUTF8(values[i]));
  return labels;
}

std::atomic<std::uint64_t> next_family_id{1};

// The series a thread used last, per series type: counting the same labels again and again, as
// the datagram path does, then takes no lock at all. Entries name their family by its id, which
// is never reused, so an entry of a family that has gone never matches (and its key is never
// read).
template <typename T>
struct RecentSeries {
  struct Entry {
    std::uint64_t family = 0;
    const std::vector<std::string>* key = nullptr;
    T* series = nullptr;
  };
  std::array<Entry, 8> entries{};
  std::size_t next = 0;

  T* Find(std::uint64_t family, std::span<const std::string_view> values) const noexcept {
    for (const Entry& e : entries) {
      if (e.family == family &&
          std::equal(e.key->begin(), e.key->end(), values.begin(), values.end(),
                     [](const std::string& a, std::string_view b) { return a == b; })) {
        return e.series;
      }
    }
    return nullptr;
  }
  void Remember(std::uint64_t family, const std::vector<std::string>* key, T* series) noexcept {
    entries[next] = {family, key, series};
    next = (next + 1) % entries.size();
  }
};

template <typename T>
RecentSeries<T>& Recent() {
  thread_local RecentSeries<T> recent;
  return recent;
}

}  // namespace

template <typename T>
LabelledFamily<T>::LabelledFamily(prometheus::Family<T>& family, std::vector<std::string> labels,
                                  std::vector<double> buckets)
    : family_(&family),
      id_(next_family_id.fetch_add(1, std::memory_order_relaxed)),
      labels_(std::move(labels)),
      buckets_(std::move(buckets)) {}

template <typename T>
T* LabelledFamily<T>::With(std::span<const std::string_view> values) noexcept {
  if (values.size() != labels_.size()) return nullptr;
  RecentSeries<T>& recent = Recent<T>();
  if (T* series = recent.Find(id_, values)) return series;
  {
    std::shared_lock lock(mu_);
    if (auto it = series_.find(values); it != series_.end()) {
      recent.Remember(id_, &it->first, it->second);  // map keys never move
      return it->second;
    }
  }
  try {
    std::vector<std::string> key(values.begin(), values.end());
    const prometheus::Labels labels = MakeLabels(labels_, values);
    std::unique_lock lock(mu_);
    if (auto it = series_.find(key); it != series_.end()) return it->second;
    T* series = nullptr;
    if constexpr (std::is_same_v<T, prometheus::Histogram>) {
      series = &family_->Add(labels, prometheus::Histogram::BucketBoundaries(buckets_));
    } else {
      series = &family_->Add(labels);
    }
    auto [it, inserted] = series_.emplace(std::move(key), series);
    recent.Remember(id_, &it->first, series);
    return series;
  } catch (...) {  // out of memory: the sample is lost, the caller goes on
    return nullptr;
  }
}

template <typename T>
const T* LabelledFamily<T>::Find(std::initializer_list<std::string_view> values) const noexcept {
  std::shared_lock lock(mu_);
  auto it = series_.find(std::span<const std::string_view>(values.begin(), values.size()));
  return it == series_.end() ? nullptr : it->second;
}

template class LabelledFamily<prometheus::Counter>;
template class LabelledFamily<prometheus::Gauge>;
template class LabelledFamily<prometheus::Histogram>;

}  // namespace korvane::metrics::detail
