/*
 * Counts through a LabelledFamily that a vector only points to, which is why copies share their
 * series. New and Unregistered obtain that family from the default registry, and With, Inc and
 * Value look series up in it. A CounterHandle keeps the pointer found by With and so skips later
 * look-ups.
 */
#include "metrics/counter.hpp"

#include "metrics/detail/registry.hpp"

namespace korvane::metrics {

void CounterHandle::Inc() const noexcept {
  if (counter_ != nullptr) counter_->Increment();
}

double CounterHandle::Value() const noexcept { return counter_ == nullptr ? 0 : counter_->Value(); }

Result<CounterVec> CounterVec::New(std::string name, std::string help,
                                   std::vector<std::string> labels) {
  auto family = detail::Registry::Default().NewCounterFamily(std::move(name), std::move(help),
                                                             std::move(labels));
  if (!family) return Fail(family.error());
  return CounterVec(*family);
}

CounterVec CounterVec::Unregistered(std::string name, std::string help,
                                    std::vector<std::string> labels) {
  return CounterVec(detail::Registry::Default().DetachedCounterFamily(
      std::move(name), std::move(help), std::move(labels)));
}

CounterHandle CounterVec::With(
    std::initializer_list<std::string_view> label_values) const noexcept {
  // A null from the family is kept in the handle, whose Inc then does nothing and whose Value
  // gives 0.
  return CounterHandle(family_->With(label_values));
}

void CounterVec::Inc(std::initializer_list<std::string_view> label_values) const noexcept {
  if (auto* c = family_->With(label_values)) c->Increment();
}

double CounterVec::Value(std::initializer_list<std::string_view> label_values) const noexcept {
  // Find, unlike With, creates nothing, so reading a count never adds a series.
  const auto* c = family_->Find(label_values);
  return c == nullptr ? 0 : c->Value();
}

}  // namespace korvane::metrics
