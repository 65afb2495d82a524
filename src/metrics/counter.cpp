#include "metrics/counter.hpp"

#include "metrics/detail/prometheus.hpp"

namespace korvane::metrics {

CounterVec::CounterVec(std::shared_ptr<detail::Vec<detail::CounterChild>> vec)
    : vec_(std::move(vec)) {}

Result<CounterVec> CounterVec::New(std::string name, std::string help,
                                   std::vector<std::string> labels) {
  auto vec = detail::NewCounterVec(std::move(name), std::move(help), std::move(labels));
  if (!vec) return Fail(vec.error());
  return CounterVec(std::move(*vec));
}

void CounterHandle::Inc() const noexcept {
  if (counter_ != nullptr) counter_->Inc();
}

double CounterHandle::Value() const noexcept { return counter_ == nullptr ? 0 : counter_->Value(); }

CounterVec CounterVec::Unregistered(std::string name, std::string help,
                                    std::vector<std::string> labels) {
  return CounterVec(std::make_shared<detail::CounterVec>(
      std::move(name), std::move(help), std::move(labels), detail::Kind::kCounter));
}

CounterHandle CounterVec::With(
    std::initializer_list<std::string_view> label_values) const noexcept {
  return CounterHandle(vec_->With(label_values));
}

void CounterVec::Inc(std::initializer_list<std::string_view> label_values) const noexcept {
  if (auto* c = vec_->With(label_values)) c->Inc();
}

double CounterVec::Value(std::initializer_list<std::string_view> label_values) const noexcept {
  const auto* c = vec_->Find(label_values);
  return c == nullptr ? 0 : c->Value();
}

}  // namespace korvane::metrics
