#pragma once

// Error values that wrap their cause.
//
// An Error carries its full text and, optionally, the errors it wraps. Copies share identity, so a
// fixed error (a sentinel such as kErrNotFound) stays recognisable through any number of wrappers:
//
//   Error wrapped = Error::Wrap("failed to load configuration", inner);
//   wrapped.Text();            // "failed to load configuration: <inner>"
//   wrapped.Is(kErrNotFound);  // true when `inner` is or wraps kErrNotFound
//
// No text is ever parsed: whatever a context or detail holds (a URL, a path) is taken as it is.
// Thread-safety: an Error is immutable after construction and may be shared between threads.

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class Error {
 public:
  // A new error with its own identity.
  explicit Error(std::string text);

  // "<context>: <inner>", keeping `inner` as the cause.
  static Error Wrap(std::string_view context, const Error& inner);

  // "<inner>: <detail>", keeping `inner` as the cause.
  static Error Annotate(const Error& inner, std::string_view detail);

  // Exactly `text`, keeping `inner` as the cause; for wording that neither form above gives.
  static Error WithCause(std::string text, const Error& inner);

  // All errors joined, each on its own line; `Is` finds every one of them.
  static Error Join(const std::vector<Error>& errors);

  const std::string& Text() const noexcept { return node_->text; }
  const char* what() const noexcept { return node_->text.c_str(); }

  // True when this error, or any error it wraps, is `target` (same identity, not same text).
  bool Is(const Error& target) const noexcept;

  // The errors wrapped directly by this one (empty for a leaf).
  const std::vector<Error>& Causes() const noexcept { return node_->causes; }

  friend bool operator==(const Error& a, const Error& b) noexcept { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// A new error from a fmt format string.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// A value, or the error that kept it from being made. The type is [[nodiscard]], so every build
// refuses a call whose outcome is dropped; where dropping it is meant, the call says so:
//
//   NotifyStopping().IgnoreError();  // best effort: the stop goes on without systemd
//
// It is a std::expected in every other respect, and converts from one.
template <typename T, typename E = Error>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Expected() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): the same value, under the must-use type
  Expected(std::expected<T, E> other) : std::expected<T, E>(std::move(other)) {}

  // Drops the outcome on purpose; the call site says why.
  void IgnoreError() const noexcept {}
};

template <typename T>
using Result = Expected<T, Error>;
using Status = Expected<void, Error>;

// Shorthand for returning a failure: `return Fail(err);`
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace korvane

template <>
struct fmt::formatter<korvane::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const korvane::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
