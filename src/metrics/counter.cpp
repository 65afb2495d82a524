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

void CounterVec::Inc(std::initializer_list<std::string_view> label_values) const noexcept {
  if (auto* c = vec_->With(label_values)) c->Inc();
}

double CounterVec::Value(std::initializer_list<std::string_view> label_values) const noexcept {
  const auto* c = vec_->Find(label_values);
  return c == nullptr ? 0 : c->Value();
}

}  // namespace korvane::metrics
