#include "metrics/detail/prometheus.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <numeric>
#include <set>
#include <utility>

namespace korvane::metrics::detail {

const std::vector<double>& DefaultBuckets() {
  static const std::vector<double> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                               0.5,   1,    2.5,   5,    10};
  return kBuckets;
}

void AppendFloat(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (value == 0) {  // also -0
    out += '0';
    return;
  }
  // The shortest digits that read back exactly, and their decimal exponent.
  char sci[64];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  if (ec != std::errc()) return;
  const std::string_view text(sci, static_cast<std::size_t>(end - sci));
  const auto e = text.find('e');
  int exponent = 0;
  const char* digits = text.data() + e + 1;
  if (*digits == '+') ++digits;  // from_chars takes no plus sign
  std::from_chars(digits, text.data() + text.size(), exponent);
  // Go's 'g' with the shortest precision switches to exponent form outside [1e-4, 1e6).
  if (exponent < -4 || exponent >= 6) {
    out += text;  // "1.5e+06", "1e-05": at least two exponent digits, as Go writes them
    return;
  }
  char fixed[64];
  auto [fend, fec] = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
  if (fec != std::errc()) return;
  out.append(fixed, static_cast<std::size_t>(fend - fixed));
}

std::string FormatFloat(double value) {
  std::string out;
  AppendFloat(out, value);
  return out;
}

void AppendLabelValue(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
}

void AppendHelp(std::string& out, std::string_view help) {
  for (char c : help) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
}

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kCounter:
      return "counter";
    case Kind::kGauge:
      return "gauge";
    case Kind::kHistogram:
      return "histogram";
  }
  return "untyped";
}

void AppendHeader(std::string& out, std::string_view name, std::string_view help, Kind kind) {
  out += "# HELP ";
  out += name;
  out += ' ';
  AppendHelp(out, help);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += KindName(kind);
  out += '\n';
}

}  // namespace

bool IsValidMetricName(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!(IsAlpha(c) || c == '_' || c == ':' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

bool IsValidLabelName(std::string_view name) noexcept {
  if (name.empty() || name.starts_with("__")) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!(IsAlpha(c) || c == '_' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

// ---- HistogramChild ----

HistogramChild::HistogramChild(const std::vector<double>& bounds)
    : bounds_(bounds), counts_(bounds.size() + 1, 0) {}

void HistogramChild::Observe(double value) noexcept {
  // Upper bounds are inclusive: the first bound not below the value takes it.
  const auto index = static_cast<std::size_t>(
      std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
  std::lock_guard lock(mu_);
  ++counts_[index];
  ++count_;
  sum_ += value;
}

HistogramChild::Snapshot HistogramChild::Read() const {
  Snapshot s;
  s.cumulative.resize(bounds_.size());
  std::lock_guard lock(mu_);
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < bounds_.size(); ++i) {
    running += counts_[i];
    s.cumulative[i] = running;
  }
  s.count = count_;
  s.sum = sum_;
  return s;
}

// ---- Vec ----

template <typename Child>
Vec<Child>::Vec(std::string name, std::string help, std::vector<std::string> labels, Kind kind,
                std::vector<double> bounds)
    : name_(std::move(name)),
      help_(std::move(help)),
      labels_(std::move(labels)),
      kind_(kind),
      bounds_(std::move(bounds)),
      labelOrder_(labels_.size()) {
  std::iota(labelOrder_.begin(), labelOrder_.end(), std::size_t{0});
  std::stable_sort(labelOrder_.begin(), labelOrder_.end(),
                   [this](std::size_t a, std::size_t b) { return labels_[a] < labels_[b]; });
}

template <typename Child>
Child* Vec<Child>::With(std::span<const std::string_view> values) noexcept {
  if (values.size() != labels_.size()) return nullptr;
  {
    std::shared_lock lock(mu_);
    if (auto it = children_.find(values); it != children_.end()) return it->second.get();
  }
  try {
    std::vector<std::string> key(values.begin(), values.end());
    std::unique_ptr<Child> child;
    if constexpr (std::is_same_v<Child, HistogramChild>) {
      child = std::make_unique<Child>(bounds_);
    } else {
      child = std::make_unique<Child>();
    }
    std::unique_lock lock(mu_);
    auto [it, inserted] = children_.try_emplace(std::move(key), std::move(child));
    return it->second.get();
  } catch (...) {  // out of memory: the sample is lost, the caller goes on
    return nullptr;
  }
}

template <typename Child>
const Child* Vec<Child>::Find(std::initializer_list<std::string_view> values) const noexcept {
  std::shared_lock lock(mu_);
  auto it = children_.find(std::span<const std::string_view>(values.begin(), values.size()));
  return it == children_.end() ? nullptr : it->second.get();
}

template <typename Child>
void Vec<Child>::AppendSample(std::string& out, std::string_view suffix,
                              const std::vector<std::string>& values, std::string_view extra_label,
                              std::string_view extra_value, double value) const {
  out += name_;
  out += suffix;
  if (!labels_.empty() || !extra_label.empty()) {
    out += '{';
    bool first = true;
    for (std::size_t index : labelOrder_) {
      if (!first) out += ',';
      first = false;
      out += labels_[index];
      out += "=\"";
      AppendLabelValue(out, values[index]);
      out += '"';
    }
    if (!extra_label.empty()) {
      if (!first) out += ',';
      out += extra_label;
      out += "=\"";
      out += extra_value;
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  AppendFloat(out, value);
  out += '\n';
}

template <typename Child>
void Vec<Child>::Collect(std::vector<FamilyText>& out) const {
  std::shared_lock lock(mu_);
  if (children_.empty()) return;

  // Samples in the order of their label values, taken label by label in label-name order.
  std::vector<const std::pair<const std::vector<std::string>, std::unique_ptr<Child>>*> ordered;
  ordered.reserve(children_.size());
  for (const auto& entry : children_) ordered.push_back(&entry);
  std::sort(ordered.begin(), ordered.end(), [this](const auto* a, const auto* b) {
    for (std::size_t index : labelOrder_) {
      const int c = a->first[index].compare(b->first[index]);
      if (c != 0) return c < 0;
    }
    return false;
  });

  std::string text;
  AppendHeader(text, name_, help_, kind_);
  for (const auto* entry : ordered) {
    const auto& values = entry->first;
    if constexpr (std::is_same_v<Child, HistogramChild>) {
      const HistogramChild::Snapshot s = entry->second->Read();
      std::string le;
      for (std::size_t i = 0; i < bounds_.size(); ++i) {
        le.clear();
        AppendFloat(le, bounds_[i]);
        AppendSample(text, "_bucket", values, "le", le, static_cast<double>(s.cumulative[i]));
      }
      AppendSample(text, "_bucket", values, "le", "+Inf", static_cast<double>(s.count));
      AppendSample(text, "_sum", values, {}, {}, s.sum);
      AppendSample(text, "_count", values, {}, {}, static_cast<double>(s.count));
    } else {
      AppendSample(text, {}, values, {}, {}, entry->second->Value());
    }
  }
  out.push_back({name_, std::move(text)});
}

template class Vec<CounterChild>;
template class Vec<GaugeChild>;
template class Vec<HistogramChild>;

// ---- Registry ----

Registry& Registry::Default() {
  // Never destroyed: workers may still count while static objects are torn down at exit.
  static Registry* const kRegistry = [] {
    auto* r = new Registry();
    r->ResetToDefault();
    return r;
  }();
  return *kRegistry;
}

Status Registry::Register(std::shared_ptr<Collector> collector) {
  return Register(std::vector<std::shared_ptr<Collector>>{std::move(collector)});
}

Status Registry::Register(const std::vector<std::shared_ptr<Collector>>& collectors) {
  std::lock_guard lock(mu_);
  std::set<std::string> taken;
  for (const auto& existing : collectors_) {
    for (std::string& name : existing->Names()) taken.insert(std::move(name));
  }
  for (const auto& collector : collectors) {
    for (std::string& name : collector->Names()) {
      if (taken.contains(name)) {
        return Fail(Errorf("duplicate metrics collector registration attempted: {}", name));
      }
      taken.insert(std::move(name));
    }
  }
  collectors_.insert(collectors_.end(), collectors.begin(), collectors.end());
  return {};
}

std::string Registry::Expose() const {
  std::vector<std::shared_ptr<Collector>> collectors;
  {
    std::lock_guard lock(mu_);
    collectors = collectors_;
  }
  std::vector<FamilyText> families;
  for (const auto& c : collectors) c->Collect(families);
  std::stable_sort(families.begin(), families.end(),
                   [](const FamilyText& a, const FamilyText& b) { return a.name < b.name; });
  std::string out;
  for (const auto& f : families) out += f.text;
  return out;
}

void Registry::Clear() {
  std::lock_guard lock(mu_);
  collectors_.clear();
}

void Registry::ResetToDefault() {
  Clear();
  (void)Register(std::make_shared<ProcessCollector>());
}

// ---- constructors ----

namespace {

Status Validate(std::string_view name, const std::vector<std::string>& labels, Kind kind) {
  if (!IsValidMetricName(name)) return Fail(Errorf("\"{}\" is not a valid metric name", name));
  std::set<std::string_view> seen;
  for (const std::string& label : labels) {
    if (!IsValidLabelName(label)) {
      return Fail(Errorf("\"{}\" is not a valid label name for metric \"{}\"", label, name));
    }
    if (kind == Kind::kHistogram && label == "le") {
      return Fail(Errorf("\"le\" is not allowed as label name in histograms ({})", name));
    }
    if (!seen.insert(label).second) {
      return Fail(Errorf("duplicate label name \"{}\" for metric \"{}\"", label, name));
    }
  }
  return {};
}

template <typename V>
Result<std::shared_ptr<V>> Registered(Result<std::shared_ptr<V>> made) {
  if (!made) return made;
  if (auto st = Registry::Default().Register(*made); !st) return Fail(st.error());
  return made;
}

}  // namespace

Result<std::shared_ptr<CounterVec>> MakeCounterVec(std::string name, std::string help,
                                                   std::vector<std::string> labels) {
  if (auto st = Validate(name, labels, Kind::kCounter); !st) return Fail(st.error());
  return std::make_shared<CounterVec>(std::move(name), std::move(help), std::move(labels),
                                      Kind::kCounter);
}

Result<std::shared_ptr<GaugeVec>> MakeGaugeVec(std::string name, std::string help,
                                               std::vector<std::string> labels) {
  if (auto st = Validate(name, labels, Kind::kGauge); !st) return Fail(st.error());
  return std::make_shared<GaugeVec>(std::move(name), std::move(help), std::move(labels),
                                    Kind::kGauge);
}

Result<std::shared_ptr<HistogramVec>> MakeHistogramVec(std::string name, std::string help,
                                                       std::vector<std::string> labels,
                                                       std::vector<double> buckets) {
  if (auto st = Validate(name, labels, Kind::kHistogram); !st) return Fail(st.error());
  // A trailing +Inf bound is implied and written anyway.
  if (!buckets.empty() && std::isinf(buckets.back()) && buckets.back() > 0) buckets.pop_back();
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    if (std::isnan(buckets[i]) || (i > 0 && !(buckets[i - 1] < buckets[i]))) {
      return Fail(Errorf("histogram buckets must be in increasing order ({})", name));
    }
  }
  return std::make_shared<HistogramVec>(std::move(name), std::move(help), std::move(labels),
                                        Kind::kHistogram, std::move(buckets));
}

Result<std::shared_ptr<CounterVec>> NewCounterVec(std::string name, std::string help,
                                                  std::vector<std::string> labels) {
  return Registered(MakeCounterVec(std::move(name), std::move(help), std::move(labels)));
}

Result<std::shared_ptr<GaugeVec>> NewGaugeVec(std::string name, std::string help,
                                              std::vector<std::string> labels) {
  return Registered(MakeGaugeVec(std::move(name), std::move(help), std::move(labels)));
}

Result<std::shared_ptr<HistogramVec>> NewHistogramVec(std::string name, std::string help,
                                                      std::vector<std::string> labels,
                                                      std::vector<double> buckets) {
  return Registered(
      MakeHistogramVec(std::move(name), std::move(help), std::move(labels), std::move(buckets)));
}

}  // namespace korvane::metrics::detail
