#pragma once

// The process-wide structured logger.
//
//   logging::info("HTTP interface starting on {}", addr);
//   logging::with_error(err).error("failed to setup service");
//   logging::with("file", name).with("port", 8080).warning("...");
// Every entry records the calling function and file:line. Until init_logger() (config.hpp) has
// run, entries at info and above go to standard error as text lines. A fatal entry ends the
// process with status 1 once written; a panic entry aborts it.
// Thread-safety: every function here may be called from any thread at any time.

#include <fmt/format.h>

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace korvane::logging {

// Lower rank = more severe. An output set to a level takes that rank and every lower one.
enum class Level : int {
  panic = 0,
  fatal = 1,
  error = 2,
  warning = 3,
  info = 4,
  debug = 5,
  trace = 6
};

// "panic" ... "trace", case-insensitive; "warn" and "warning" both mean warning.
std::optional<Level> parse_level(std::string_view text) noexcept;

// The name written in log lines ("warning", never "warn").
std::string_view level_name(Level level) noexcept;

struct Field {
  std::string key;
  std::string value;
};

// A format string that also captures where the log call stands in the source.
template <typename... Args>
struct Format {
  fmt::format_string<Args...> text;
  std::source_location location;

  template <typename S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval Format(const S& s, std::source_location loc = std::source_location::current())
      : text(s), location(loc) {}
};

// True when the logger's overall level lets `level` through (the first gate).
bool enabled(Level level) noexcept;

// Writes one entry through all gates; ends the process after a fatal or panic entry.
// Never throws. Used by the helpers below.
void write(Level level, std::string message, std::vector<Field> fields,
           const std::source_location& location) noexcept;

namespace detail {
template <typename V>
std::string field_text(V&& value) {
  if constexpr (std::is_convertible_v<V&&, std::string_view>) {
    return std::string(std::forward<V>(value));
  } else {
    return fmt::format("{}", std::forward<V>(value));
  }
}
}  // namespace detail

// An entry under construction with its fields. A later field with the same key replaces an
// earlier one.
class Entry {
 public:
  Entry() = default;

  // Any value fmt can format; texts are taken as they are.
  template <typename V>
  Entry with(std::string key, V&& value) && {
    fields_.push_back({std::move(key), detail::field_text(std::forward<V>(value))});
    return std::move(*this);
  }
  Entry with_error(const Error& err) && { return std::move(*this).with("error", err.text()); }

  template <typename... Args>
  void log(Level level, Format<std::type_identity_t<Args>...> f, Args&&... args) && {
    if (!enabled(level) && level > Level::fatal) return;
    write(level, fmt::format(f.text, std::forward<Args>(args)...), std::move(fields_), f.location);
  }

#define KORVANE_LOG_ENTRY_LEVEL(name)                                                        \
  template <typename... Args>                                                                \
  void name(Format<std::type_identity_t<Args>...> f, Args&&... args)&& {                     \
    if (!enabled(Level::name) && Level::name > Level::fatal) return;                         \
    write(Level::name, fmt::format(f.text, std::forward<Args>(args)...), std::move(fields_), \
          f.location);                                                                       \
  }
  KORVANE_LOG_ENTRY_LEVEL(panic)
  KORVANE_LOG_ENTRY_LEVEL(fatal)
  KORVANE_LOG_ENTRY_LEVEL(error)
  KORVANE_LOG_ENTRY_LEVEL(warning)
  KORVANE_LOG_ENTRY_LEVEL(info)
  KORVANE_LOG_ENTRY_LEVEL(debug)
  KORVANE_LOG_ENTRY_LEVEL(trace)
#undef KORVANE_LOG_ENTRY_LEVEL

 private:
  std::vector<Field> fields_;
};

template <typename V>
Entry with(std::string key, V&& value) {
  return Entry{}.with(std::move(key), std::forward<V>(value));
}
inline Entry with_error(const Error& err) { return Entry{}.with_error(err); }

// For a level chosen at run time.
template <typename... Args>
void log(Level level, Format<std::type_identity_t<Args>...> f, Args&&... args) {
  if (!enabled(level) && level > Level::fatal) return;
  write(level, fmt::format(f.text, std::forward<Args>(args)...), {}, f.location);
}

#define KORVANE_LOG_LEVEL(name)                                                           \
  template <typename... Args>                                                             \
  void name(Format<std::type_identity_t<Args>...> f, Args&&... args) {                    \
    if (!enabled(Level::name) && Level::name > Level::fatal) return;                      \
    write(Level::name, fmt::format(f.text, std::forward<Args>(args)...), {}, f.location); \
  }
KORVANE_LOG_LEVEL(panic)
KORVANE_LOG_LEVEL(fatal)
KORVANE_LOG_LEVEL(error)
KORVANE_LOG_LEVEL(warning)
KORVANE_LOG_LEVEL(info)
KORVANE_LOG_LEVEL(debug)
KORVANE_LOG_LEVEL(trace)
#undef KORVANE_LOG_LEVEL

}  // namespace korvane::logging

template <>
struct fmt::formatter<korvane::logging::Level> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(korvane::logging::Level level, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(korvane::logging::level_name(level), ctx);
  }
};
