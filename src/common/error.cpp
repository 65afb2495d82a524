#include "common/error.hpp"

namespace korvane {

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), {}})) {}

Error Error::wrap(std::string_view format, const Error& inner) {
  std::string text;
  if (auto pos = format.find("%w"); pos != std::string_view::npos) {
    text.reserve(format.size() + inner.text().size());
    text.append(format.substr(0, pos)).append(inner.text()).append(format.substr(pos + 2));
  } else {
    text.append(format).append(": ").append(inner.text());
  }
  return Error(std::make_shared<const Node>(Node{std::move(text), {inner}}));
}

Error Error::join(const std::vector<Error>& errors) {
  std::string text;
  for (const auto& e : errors) {
    if (!text.empty()) text += '\n';
    text += e.text();
  }
  return Error(std::make_shared<const Node>(Node{std::move(text), errors}));
}

bool Error::is(const Error& target) const noexcept {
  if (node_ == target.node_) return true;
  for (const auto& cause : node_->causes) {
    if (cause.is(target)) return true;
  }
  return false;
}

}  // namespace korvane
