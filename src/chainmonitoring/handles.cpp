/*
 * Forwards each event to whatever metric the handle's names resolve to at that moment. Get() hands
 * ResolvedMetric a lookup by name, which runs only when LookupGeneration() differs from the value
 * stored at the last lookup; a null result drops the event.
 */
#include "chainmonitoring/handles.hpp"

#include "chainmonitoring/chainmonitoring.hpp"

namespace korvane::chainmonitoring {

std::uint64_t LookupGeneration() noexcept {
  // Both only grow, so their sum changes whenever either does.
  return SpoolerInstance().Generation() + StoreInstance().Generation();
}

RateHandle::RateHandle(std::string title, std::string subtitle)
    : title_(std::move(title)), subtitle_(std::move(subtitle)) {}

RateMetric* RateHandle::Get() const {
  return resolved_.Get([this] { return Rate(title_, subtitle_); });
}

void RateHandle::Increment() const {
  if (RateMetric* rate = Get()) rate->Increment();
}

void RateHandle::IncrementBy(std::int64_t n) const {
  if (RateMetric* rate = Get()) rate->IncrementBy(n);
}

HistogramHandle::HistogramHandle(std::string title, Unit unit)
    : title_(std::move(title)), unit_(unit) {}

HistogramMetric* HistogramHandle::Get() const {
  return resolved_.Get([this] {
    auto histogram = Histogram(title_);
    // WithUnit keeps the first unit set, so a histogram found with a unit already keeps that one.
    if (histogram && unit_ != kNoUnit) histogram->WithUnit(unit_);
    return histogram;
  });
}

void HistogramHandle::Append(double value) const {
  if (HistogramMetric* histogram = Get()) histogram->Append(value);
}

}  // namespace korvane::chainmonitoring
