#pragma once

// The process-wide structured logger.
//
//   logging::Info("HTTP interface starting on {}", addr);
//   logging::WithError(err).Error("failed to setup service");
//   logging::With("file", name).With("port", 8080).Warning("log file reopened");
// Every entry records the calling function and file:line. Until InitLogger() (config.hpp) has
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
  kPanic = 0,
  kFatal = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kTrace = 6
};

// "panic" ... "trace", case-insensitive; "warn" and "warning" both mean warning.
std::optional<Level> ParseLevel(std::string_view text) noexcept;

// The name written in log lines ("warning", never "warn").
std::string_view LevelName(Level level) noexcept;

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
bool Enabled(Level level) noexcept;

// Writes one entry through all gates; ends the process after a fatal or panic entry.
// Never throws. Used by the helpers below.
void Write(Level level, std::string message, std::vector<Field> fields,
           const std::source_location& location) noexcept;
// Write at fatal level, which ends the process with status 1.
[[noreturn]] void WriteFatal(std::string message, std::vector<Field> fields,
                             const std::source_location& location) noexcept;

namespace detail {
template <typename V>
std::string FieldText(V&& value) {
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
  Entry With(std::string key, V&& value) && {
    fields_.push_back({std::move(key), detail::FieldText(std::forward<V>(value))});
    return std::move(*this);
  }
  Entry WithError(const korvane::Error& err) && {
    return std::move(*this).With("error", err.Text());
  }

  template <typename... Args>
  void Log(Level level, Format<std::type_identity_t<Args>...> f, Args&&... args) && {
    if (!Enabled(level) && level > Level::kFatal) return;
    Write(level, fmt::format(f.text, std::forward<Args>(args)...), std::move(fields_), f.location);
  }

#define KORVANE_LOG_ENTRY_LEVEL(name, level)                                           \
  template <typename... Args>                                                          \
  void name(Format<std::type_identity_t<Args>...> f, Args&&... args)&& {               \
    if (!Enabled(level) && level > Level::kFatal) return;                              \
    Write(level, fmt::format(f.text, std::forward<Args>(args)...), std::move(fields_), \
          f.location);                                                                 \
  }
  KORVANE_LOG_ENTRY_LEVEL(Panic, Level::kPanic)
  KORVANE_LOG_ENTRY_LEVEL(Error, Level::kError)
  KORVANE_LOG_ENTRY_LEVEL(Warning, Level::kWarning)
  KORVANE_LOG_ENTRY_LEVEL(Info, Level::kInfo)
  KORVANE_LOG_ENTRY_LEVEL(Debug, Level::kDebug)
  KORVANE_LOG_ENTRY_LEVEL(Trace, Level::kTrace)
#undef KORVANE_LOG_ENTRY_LEVEL

  // Logs at fatal level and ends the process with status 1.
  template <typename... Args>
  [[noreturn]] void Fatal(Format<std::type_identity_t<Args>...> f, Args&&... args) && {
    WriteFatal(fmt::format(f.text, std::forward<Args>(args)...), std::move(fields_), f.location);
  }

 private:
  std::vector<Field> fields_;
};

template <typename V>
Entry With(std::string key, V&& value) {
  return Entry{}.With(std::move(key), std::forward<V>(value));
}
inline Entry WithError(const korvane::Error& err) { return Entry{}.WithError(err); }

// For a level chosen at run time.
template <typename... Args>
void Log(Level level, Format<std::type_identity_t<Args>...> f, Args&&... args) {
  if (!Enabled(level) && level > Level::kFatal) return;
  Write(level, fmt::format(f.text, std::forward<Args>(args)...), {}, f.location);
}

#define KORVANE_LOG_LEVEL(name, level)                                              \
  template <typename... Args>                                                       \
  void name(Format<std::type_identity_t<Args>...> f, Args&&... args) {              \
    if (!Enabled(level) && level > Level::kFatal) return;                           \
    Write(level, fmt::format(f.text, std::forward<Args>(args)...), {}, f.location); \
  }
KORVANE_LOG_LEVEL(Panic, Level::kPanic)
KORVANE_LOG_LEVEL(Error, Level::kError)
KORVANE_LOG_LEVEL(Warning, Level::kWarning)
KORVANE_LOG_LEVEL(Info, Level::kInfo)
KORVANE_LOG_LEVEL(Debug, Level::kDebug)
KORVANE_LOG_LEVEL(Trace, Level::kTrace)
#undef KORVANE_LOG_LEVEL

// Logs at fatal level and ends the process with status 1.
template <typename... Args>
[[noreturn]] void Fatal(Format<std::type_identity_t<Args>...> f, Args&&... args) {
  WriteFatal(fmt::format(f.text, std::forward<Args>(args)...), {}, f.location);
}

}  // namespace korvane::logging

template <>
struct fmt::formatter<korvane::logging::Level> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(korvane::logging::Level level, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(korvane::logging::LevelName(level), ctx);
  }
};
