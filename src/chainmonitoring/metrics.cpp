/*
 * Holds one current value per metric and renders it as at most one line. SetValue() and
 * IncrementBy() write value_ and value_set_ under lock_, and MarshalLines() reads both under the
 * same lock, so a metric gives no line until its first write. Unit and rate are atomics outside
 * that lock, fixed by the first real setting. Names are checked in NewRate() and NewGauge(), not
 * in the constructors.
 */
#include "chainmonitoring/metrics.hpp"

#include <fmt/format.h>

#include <limits>

#include "chainmonitoring/detail/render.hpp"
#include "chainmonitoring/names.hpp"

namespace korvane::chainmonitoring {

std::string FloatFormatter::GetFormatString() const {
  // Precision 0 stands for the default rather than for no decimals: 0 gives "%f", 2 gives "%.2f".
  // Format() has to agree, so 1.5 prints as 1.500000 and 1.50.
  return precision == 0 ? std::string("%f") : fmt::format("%.{}f", precision);
}

std::string FloatFormatter::Format(double value) const {
  // "%f" means six digits, as in printf.
  return fmt::format("{:.{}f}", value, precision == 0 ? 6U : precision);
}

template <typename T>
GenericMetric<T>::GenericMetric(std::string title, std::string subtitle, MetricType type,
                                T threshold, std::optional<FloatFormatter> formatter)
    : title_(std::move(title)),
      subtitle_(std::move(subtitle)),
      metric_type_(type),
      threshold_(threshold),
      formatter_(formatter) {}

template <typename T>
std::vector<std::string> GenericMetric<T>::GetIdentifier() const {
  if (subtitle_.empty()) return {title_};
  return {title_, subtitle_};
}

template <typename T>
std::string GenericMetric<T>::GetTitle() const {
  if (subtitle_.empty()) return title_;
  std::string title;
  title.reserve(title_.size() + 1 + subtitle_.size());
  title += title_;
  title += ',';
  title += subtitle_;
  return title;
}

template <typename T>
T GenericMetric<T>::GetValue() const {
  std::lock_guard lock(lock_);
  return value_;
}

template <typename T>
void GenericMetric<T>::SetValue(T value) {
  std::lock_guard lock(lock_);
  value_ = value;
  // Set even when the value is 0, so that an explicit zero is rendered while an untouched metric
  // is not.
  value_set_ = true;
}

template <typename T>
void GenericMetric<T>::SetUnitOnce(Unit unit) noexcept {
  Unit expected = kNoUnit;
  // The exchange succeeds only while the unit is still kNoUnit, so of several racing callers one
  // wins and the rest change nothing.
  unit_.compare_exchange_strong(expected, unit, std::memory_order_relaxed);
}

template <typename T>
void GenericMetric<T>::SetRateOnce(UnitRate rate) noexcept {
  UnitRate expected = kNoRate;
  rate_.compare_exchange_strong(expected, rate, std::memory_order_relaxed);
}

template <typename T>
std::vector<std::string> GenericMetric<T>::MarshalLines() const {
  T value{};
  {
    // Copying under the lock and formatting after it keeps string work from holding up threads
    // that update the value.
    std::lock_guard lock(lock_);
    if (!value_set_) return {};
    value = value_;
  }
  const FloatFormatter* formatter = formatter_ ? &*formatter_ : nullptr;
  const std::string type_field = detail::GetTypeUnit(IsMulti(), metric_type_, GetUnit(), GetRate());
  const std::string value_text = detail::GetValueString(value, formatter);
  // The threshold ignores the metric's formatter; NaN compares unequal to 0 and so counts as set.
  const std::string threshold_text =
      threshold_ != T{} ? detail::GetValueString(threshold_, nullptr) : std::string();
  return {detail::RenderLine(type_field, title_, subtitle_, value_text, threshold_text)};
}

// The member templates are defined in this source file, so a metric over another value type needs
// its own instantiation here to link.
template class GenericMetric<std::uint64_t>;
template class GenericMetric<double>;

RateMetric::RateMetric(std::string title, std::string subtitle, std::uint64_t threshold)
    : GenericMetric(std::move(title), std::move(subtitle), kMetricRate, threshold, std::nullopt) {}

RateMetric& RateMetric::WithRate(UnitRate rate) noexcept {
  SetRateOnce(rate);
  return *this;
}

void RateMetric::Increment() { IncrementBy(1); }

void RateMetric::IncrementBy(std::int64_t n) {
  // Zero passes: it leaves the value alone but sets value_set_, so a fresh rate starts to render
  // with 0.
  if (n < 0) return;
  const auto step = static_cast<std::uint64_t>(n);
  std::lock_guard lock(lock_);
  // Compares with the room left before adding, since the unsigned sum would wrap. With max the
  // largest uint64 and value_ at max - 2, a step of 2 gives max and a step of 5 gives 0, where
  // plain wrapping would give 2.
  value_ = value_ > std::numeric_limits<std::uint64_t>::max() - step ? 0 : value_ + step;
  value_set_ = true;
}

SimpleMetric::SimpleMetric(std::string title, std::string subtitle, MetricType type,
                           double threshold, std::optional<FloatFormatter> formatter)
    : GenericMetric(std::move(title), std::move(subtitle), type, threshold, formatter) {}

SimpleMetric& SimpleMetric::WithUnit(Unit unit) noexcept {
  SetUnitOnce(unit);
  return *this;
}

GaugeMetric::GaugeMetric(std::string title, std::string subtitle, double threshold,
                         std::optional<FloatFormatter> formatter)
    : SimpleMetric(std::move(title), std::move(subtitle), kMetricGauge, threshold, formatter) {}

GaugeMetric& GaugeMetric::WithUnit(Unit unit) noexcept {
  // The base method returns SimpleMetric&; returning *this from here keeps the derived type in a
  // chain.
  SimpleMetric::WithUnit(unit);
  return *this;
}

namespace {
Status ValidateTitles(std::string_view title, std::string_view subtitle) {
  // An empty subtitle means the metric has none, so it skips the name rule.
  if (IsValidName(title) && (subtitle.empty() || IsValidName(subtitle))) return {};
  return Fail(
      Errorf("invalid title, contains spaces or special characters: title '{}', "
             "subtitle '{}'",
             title, subtitle));
}
}  // namespace

Result<std::shared_ptr<RateMetric>> NewRate(std::string_view title, std::string_view subtitle,
                                            std::uint64_t threshold) {
  if (auto valid = ValidateTitles(title, subtitle); !valid) return Fail(valid.error());
  return std::make_shared<RateMetric>(std::string(title), std::string(subtitle), threshold);
}

Result<std::shared_ptr<GaugeMetric>> NewGauge(std::string_view title, std::string_view subtitle,
                                              double threshold,
                                              std::optional<FloatFormatter> formatter) {
  if (auto valid = ValidateTitles(title, subtitle); !valid) return Fail(valid.error());
  return std::make_shared<GaugeMetric>(std::string(title), std::string(subtitle), threshold,
                                       formatter);
}

}  // namespace korvane::chainmonitoring
