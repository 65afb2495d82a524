#pragma once

// JSON string escaping shared by every JSON writer of the service (log lines, documents, probes):
// <, > and & as \u003c, \u003e, \u0026; U+2028 and U+2029 escaped; every byte that is not part
// of valid UTF-8 written as \ufffd. Thread-safety: pure functions.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::json {

struct Rune {
  char32_t cp;
  std::size_t len;
  bool valid;
};

// Strict UTF-8 decoding at byte `i`: overlong forms, surrogates and values past U+10FFFF are
// invalid, and an invalid sequence consumes one byte.
Rune Decode(std::string_view s, std::size_t i);

// `prefix` followed by `digits` lower-case hex digits of `v`.
void AppendHex(std::string& out, std::string_view prefix, char32_t v, int digits);

// `s` as a quoted JSON string.
void AppendString(std::string& out, std::string_view s);

}  // namespace korvane::json
