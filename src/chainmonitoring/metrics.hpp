#pragma once

// Single-valued chain-monitoring metrics (rate counters and gauges), the interfaces shared with
// histograms, and the text line each metric renders for the spool file:
//
//   | [multi,]<type>[:<unit>[<rate>]] <title>[,<subtitle>] <value>[ <threshold>]
//
//   auto rate = NewRate("ToRS_DHS", "md030a_sent_ok");   // Result<std::shared_ptr<RateMetric>>
//   (*rate)->WithRate(kRatePerMinute).Increment();
// A metric renders nothing until its value has been set or incremented once.
// Thread-safety: GetValue, SetValue, Increment, IncrementBy and MarshalLines may be called from
// any thread at the same time; title, subtitle, type and threshold never change; WithUnit and
// WithRate take effect at most once and are safe to race with each other and with rendering.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chainmonitoring/units.hpp"
#include "common/error.hpp"

namespace korvane::chainmonitoring {

// Every metric kept in the store.
class Identifiable {
 public:
  virtual ~Identifiable() = default;
  // [title] without a subtitle, else [title, subtitle]; the store compares these element-wise.
  virtual std::vector<std::string> GetIdentifier() const = 0;
  virtual MetricType GetMetricType() const = 0;
  // title, or "title,subtitle"; the store sorts each check's metrics by it.
  virtual std::string GetTitle() const = 0;
};

// A metric that renders spool lines (without the leading check name).
class Marshaler {
 public:
  virtual ~Marshaler() = default;
  virtual std::vector<std::string> MarshalLines() const = 0;
};

class Counter {
 public:
  virtual ~Counter() = default;
  virtual void Increment() = 0;
  virtual void IncrementBy(std::int64_t n) = 0;
};

template <typename T>
class Metric : public Identifiable, public Marshaler {
 public:
  virtual T GetValue() const = 0;
  virtual void SetValue(T value) = 0;
};

template <typename T>
class CompositeMetric : public Identifiable, public Marshaler {
 public:
  virtual void Append(T value) = 0;
  // The values currently in the metric's window, oldest first.
  virtual std::vector<T> GetValues() = 0;
};

class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string GetFormatString() const = 0;
};

// Fixed-point rendering of doubles with `precision` digits after the point (0 means six).
class FloatFormatter final : public Formatter {
 public:
  constexpr explicit FloatFormatter(unsigned p) noexcept : precision(p) {}
  // "%f" for precision 0, otherwise "%.<precision>f".
  std::string GetFormatString() const override;
  // `value` rendered with GetFormatString().
  std::string Format(double value) const;

  unsigned precision;
};

inline const FloatFormatter kDefaultFloatFormatter{1};

// The record behind every single-valued metric; T is std::uint64_t (rates) or double (gauges).
template <typename T>
class GenericMetric : public Metric<T> {
 public:
  GenericMetric(const GenericMetric&) = delete;
  GenericMetric& operator=(const GenericMetric&) = delete;

  std::vector<std::string> GetIdentifier() const override;
  MetricType GetMetricType() const override { return metric_type_; }
  std::string GetTitle() const override;
  T GetThreshold() const noexcept { return threshold_; }
  bool IsMulti() const noexcept { return !subtitle_.empty(); }
  Unit GetUnit() const noexcept { return unit_.load(std::memory_order_relaxed); }
  UnitRate GetRate() const noexcept { return rate_.load(std::memory_order_relaxed); }

  T GetValue() const override;
  void SetValue(T value) override;
  std::vector<std::string> MarshalLines() const override;

 protected:
  GenericMetric(std::string title, std::string subtitle, MetricType type, T threshold,
                std::optional<FloatFormatter> formatter);

  // Set-once: a unit or rate already chosen is never replaced.
  void SetUnitOnce(Unit unit) noexcept;
  void SetRateOnce(UnitRate rate) noexcept;

  mutable std::mutex lock_;  // guards value_ and value_set_
  T value_{};
  bool value_set_ = false;

 private:
  const std::string title_;
  const std::string subtitle_;
  const MetricType metric_type_;
  const T threshold_;
  std::atomic<Unit> unit_{kNoUnit};
  std::atomic<UnitRate> rate_{kNoRate};
  const std::optional<FloatFormatter> formatter_;
};

extern template class GenericMetric<std::uint64_t>;
extern template class GenericMetric<double>;

// A running total of events since creation; never reset.
class RateMetric final : public GenericMetric<std::uint64_t>, public Counter {
 public:
  RateMetric(std::string title, std::string subtitle, std::uint64_t threshold = 0);

  // Sets the time base unless one is already set; returns *this for chaining.
  RateMetric& WithRate(UnitRate rate) noexcept;

  void Increment() override;
  // A negative n is ignored; a total that would pass the largest 64-bit value restarts at 0.
  void IncrementBy(std::int64_t n) override;
};

// A metric of doubles whose value is set as a whole.
class SimpleMetric : public GenericMetric<double> {
 public:
  // Sets the unit unless one is already set; returns *this for chaining.
  SimpleMetric& WithUnit(Unit unit) noexcept;

 protected:
  SimpleMetric(std::string title, std::string subtitle, MetricType type, double threshold,
               std::optional<FloatFormatter> formatter);
};

class GaugeMetric final : public SimpleMetric {
 public:
  GaugeMetric(std::string title, std::string subtitle, double threshold = 0,
              std::optional<FloatFormatter> formatter = std::nullopt);

  GaugeMetric& WithUnit(Unit unit) noexcept;
};

// New, unregistered metrics. Fails with "invalid title, contains spaces or special characters:
// title '<title>', subtitle '<subtitle>'" when the title or a non-empty subtitle breaks the name
// rule. The threshold (0 = none) and the formatter are fixed for the life of the metric.
Result<std::shared_ptr<RateMetric>> NewRate(std::string_view title, std::string_view subtitle,
                                            std::uint64_t threshold = 0);
Result<std::shared_ptr<GaugeMetric>> NewGauge(std::string_view title, std::string_view subtitle,
                                              double threshold = 0,
                                              std::optional<FloatFormatter> formatter = {});

}  // namespace korvane::chainmonitoring
