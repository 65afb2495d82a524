#include "metrics/detail/registry.hpp"

#include <prometheus/text_serializer.h>

#include <array>
#include <atomic>
#include <set>
#include <utility>

#include "common/json.hpp"

namespace korvane::metrics::detail {

const std::vector<double>& DefaultBuckets() {
  static const std::vector<double> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                               0.5,   1,    2.5,   5,    10};
  return kBuckets;
}

std::string ValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const json::Rune rune = json::Decode(text, i);
    if (rune.valid) {
      out.append(text.substr(i, rune.len));
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
    }
    i += rune.len;
  }
  return out;
}

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!(IsAlpha(c) || c == '_' || c == ':' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

bool ValidLabelName(std::string_view name) {
  if (name.empty() || name.starts_with("__")) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!(IsAlpha(c) || c == '_' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

// A help text as the text format wants it: backslashes and line feeds escaped.
std::string EscapeHelp(std::string_view help) {
  std::string out;
  for (const char c : ValidUTF8(help)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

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

Status CheckMetricName(std::string_view name) {
  if (!ValidMetricName(name)) return Fail(Errorf("\"{}\" is not a valid metric name", name));
  return {};
}

Status CheckLabelNames(std::string_view metric, const std::vector<std::string>& labels,
                       bool histogram) {
  std::set<std::string_view> seen;
  for (const std::string& label : labels) {
    if (!ValidLabelName(label)) {
      return Fail(Errorf("\"{}\" is not a valid label name for metric \"{}\"", label, metric));
    }
    if (histogram && label == "le") {
      return Fail(Errorf("\"le\" is not allowed as label name in histograms ({})", metric));
    }
    if (!seen.insert(label).second) {
      return Fail(Errorf("duplicate label name \"{}\" for metric \"{}\"", label, metric));
    }
  }
  return {};
}

// ---- LabelledFamily ----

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

prometheus::Family<prometheus::Counter>& AddCounterFamily(prometheus::Registry& registry,
                                                          const std::string& name,
                                                          std::string_view help) {
  return prometheus::BuildCounter().Name(name).Help(EscapeHelp(help)).Register(registry);
}

prometheus::Family<prometheus::Gauge>& AddGaugeFamily(prometheus::Registry& registry,
                                                      const std::string& name,
                                                      std::string_view help) {
  return prometheus::BuildGauge().Name(name).Help(EscapeHelp(help)).Register(registry);
}

prometheus::Family<prometheus::Histogram>& AddHistogramFamily(prometheus::Registry& registry,
                                                              const std::string& name,
                                                              std::string_view help) {
  return prometheus::BuildHistogram().Name(name).Help(EscapeHelp(help)).Register(registry);
}

// ---- Registry ----

Registry::Registry() {
  entries_.push_back({ProcessCollector::Names(), &process_});
  entries_.push_back({{}, &subsystems_});  // names added family by family
}

Registry& Registry::Default() {
  // Never destroyed: workers may still count while static objects are torn down at exit.
  static Registry* const kRegistry = new Registry();
  return *kRegistry;
}

Status Registry::CheckFree(const std::vector<std::string>& names) const {
  std::set<std::string_view> taken;
  for (const Entry& e : entries_) taken.insert(e.names.begin(), e.names.end());
  for (const std::string& name : names) {
    if (!taken.insert(name).second) {
      return Fail(Errorf("duplicate metrics collector registration attempted: {}", name));
    }
  }
  return {};
}

Status Registry::Register(const std::vector<std::string>& names,
                          const prometheus::Collectable& collectable) {
  std::lock_guard lock(mu_);
  if (auto st = CheckFree(names); !st) return st;
  entries_.push_back({names, &collectable});
  return {};
}

void Registry::Unregister(const prometheus::Collectable& collectable) {
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const Entry& e) { return e.collectable == &collectable; });
}

Result<LabelledFamily<prometheus::Counter>*> Registry::NewCounterFamily(
    std::string name, std::string help, std::vector<std::string> labels) {
  if (auto st = CheckMetricName(name); !st) return Fail(st.error());
  if (auto st = CheckLabelNames(name, labels, false); !st) return Fail(st.error());
  std::lock_guard lock(mu_);
  if (auto st = CheckFree({name}); !st) return Fail(st.error());
  auto& family = AddCounterFamily(subsystems_, name, help);
  auto& labelled = subsystem_families_.emplace_back(family, std::move(labels));
  entries_[1].names.push_back(std::move(name));
  return &labelled;
}

LabelledFamily<prometheus::Counter>* Registry::DetachedCounterFamily(
    std::string name, std::string help, std::vector<std::string> labels) {
  std::lock_guard lock(mu_);
  // prometheus-cpp refuses invalid names; a detached family is never shown, any valid one does.
  if (!CheckMetricName(name)) name = "detached";
  std::erase_if(labels, [](const std::string& l) { return !ValidLabelName(l); });
  auto& family = AddCounterFamily(detached_, name, help);
  return &subsystem_families_.emplace_back(family, std::move(labels));
}

std::uint64_t Registry::AddScrapeHook(std::shared_ptr<const std::function<void()>> hook) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_hook_id_++;
  hooks_.emplace_back(id, std::move(hook));
  return id;
}

void Registry::RemoveScrapeHook(std::uint64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(hooks_, [id](const auto& h) { return h.first == id; });
}

std::string Registry::Expose() const {
  std::vector<const prometheus::Collectable*> collectables;
  std::vector<std::shared_ptr<const std::function<void()>>> hooks;
  {
    std::lock_guard lock(mu_);
    for (const Entry& e : entries_) collectables.push_back(e.collectable);
    for (const auto& h : hooks_) hooks.push_back(h.second);
  }
  for (const auto& hook : hooks) (*hook)();
  std::vector<prometheus::MetricFamily> families;
  for (const auto* c : collectables) {
    for (auto& family : c->Collect()) families.push_back(std::move(family));
  }
  // Families by name, series by their label values taken in label-name order (prometheus-cpp
  // gives each series' labels sorted by name, and its series in hash order).
  std::sort(families.begin(), families.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (auto& family : families) {
    std::sort(family.metric.begin(), family.metric.end(),
              [](const prometheus::ClientMetric& a, const prometheus::ClientMetric& b) {
                return std::lexicographical_compare(
                    a.label.begin(), a.label.end(), b.label.begin(), b.label.end(),
                    [](const auto& x, const auto& y) { return x.value < y.value; });
              });
  }
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace korvane::metrics::detail
