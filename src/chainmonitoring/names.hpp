#pragma once

// The name rule for titles, subtitles, service names and spool file names: only ASCII letters,
// digits, "_", "-" and "." are allowed (every other byte, whitespace and each byte of a multi-byte
// character included, is invalid). The empty name is valid.
// Thread-safety: stateless; may be used from any thread.

#include <string>
#include <string_view>

namespace korvane::chainmonitoring {

bool IsValidName(std::string_view name) noexcept;

// Replaces every maximal run of invalid characters by `replacement`: "a b/c" -> "a_b_c".
std::string ReplaceInvalidCharacters(std::string_view text, std::string_view replacement);

}  // namespace korvane::chainmonitoring
