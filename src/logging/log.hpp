#pragma once

// The process-wide structured logger.
//
//   logging::info("HTTP interface starting on {}", addr);
//   logging::with_error(err).error("failed to setup service");
//   logging::with("file", name).warning("...");
// Every entry records the calling function and file:line. Until init_logger() (config.hpp) has
// run, entries at info and above go to standard error as text lines. A fatal entry ends the
// process with status 1 once written; a panic entry aborts it.
// Thread-safety: every function here may be called from any thread at any time.

#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"

namespace korvane::logging {

enum class Level : int { panic = 0, fatal = 1, error = 2, warning = 3, info = 4, debug = 5, trace = 6 };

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

// Writes one entry through all gates. Used by the helpers below.
void write(Level level, std::string message, std::vector<Field> fields,
           const std::source_location& location);

// An entry under construction with its fields.
class Entry {
 public:
  Entry() = default;
  Entry with(std::string key, std::string value) && {
    fields_.push_back({std::move(key), std::move(value)});
    return std::move(*this);
  }
  Entry with_error(const Error& err) && { return std::move(*this).with("error", err.text()); }

#define KORVANE_LOG_ENTRY_LEVEL(name)                                                  \
  template <typename... Args>                                                          \
  void name(Format<std::type_identity_t<Args>...> f, Args&&... args) && {              \
    emit(Level::name, f.location, fmt::format(f.text, std::forward<Args>(args)...));   \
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
  void emit(Level level, const std::source_location& loc, std::string message) {
    if (!enabled(level) && level > Level::fatal) return;
    write(level, std::move(message), std::move(fields_), loc);
  }
  std::vector<Field> fields_;
};

inline Entry with(std::string key, std::string value) {
  return Entry{}.with(std::move(key), std::move(value));
}
inline Entry with_error(const Error& err) { return Entry{}.with_error(err); }

#define KORVANE_LOG_LEVEL(name)                                                          \
  template <typename... Args>                                                            \
  void name(Format<std::type_identity_t<Args>...> f, Args&&... args) {                   \
    if (!enabled(Level::name) && Level::name > Level::fatal) return;                     \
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
