/*
 * Builds errors as shared, immutable nodes that hold a text and the errors they wrap. Each
 * wrapping form composes its text and makes a new node with a copy of the inner error, which
 * shares that error's node; Is relies on this to find a target by pointer.
 */
#include "common/error.hpp"

namespace korvane {

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), {}})) {}

Error Error::Wrap(std::string_view context, const Error& inner) {
  std::string text;
  text.reserve(context.size() + 2 + inner.Text().size());
  text.append(context).append(": ").append(inner.Text());
  return WithCause(std::move(text), inner);
}

Error Error::Annotate(const Error& inner, std::string_view detail) {
  std::string text;
  text.reserve(inner.Text().size() + 2 + detail.size());
  text.append(inner.Text()).append(": ").append(detail);
  return WithCause(std::move(text), inner);
}

Error Error::WithCause(std::string text, const Error& inner) {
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
  // Goes depth first through the causes; equal texts in separately made errors do not match.
  if (node_ == target.node_) return true;
  for (const auto& cause : node_->causes) {
    if (cause.Is(target)) return true;
  }
  return false;
}

}  // namespace korvane
