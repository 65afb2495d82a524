#include "common/error.hpp"

namespace korvane {

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), {}})) {}

Error Error::Wrap(std::string_view format, const Error& inner) {
  std::string text;
  if (auto pos = format.find("%w"); pos != std::string_view::npos) {
    text.reserve(format.size() + inner.Text().size());
    text.append(format.substr(0, pos)).append(inner.Text()).append(format.substr(pos + 2));
  } else {
    text.append(format).append(": ").append(inner.Text());
  }
  return Error(std::make_shared<const Node>(Node{std::move(text), {inner}}));
}

Error Error::Join(const std::vector<Error>& errors) {
  std::string text;
  for (const auto& e : errors) {
    if (!text.empty()) text += '\n';
    text += e.Text();
  }
  return Error(std::make_shared<const Node>(Node{std::move(text), errors}));
}

bool Error::Is(const Error& target) const noexcept {
  if (node_ == target.node_) return true;
  for (const auto& cause : node_->causes) {
    if (cause.Is(target)) return true;
  }
  return false;
}

}  // namespace korvane
