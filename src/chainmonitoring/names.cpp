#include "chainmonitoring/names.hpp"

#include <algorithm>
#include <array>

namespace korvane::chainmonitoring {
namespace {

// One table instead of the pattern "(\s|[^a-zA-Z0-9_\-\.])+": same matches, no regex on the hot
// path. Whitespace is outside the allowed set, and so is every byte of a multi-byte character.
constexpr std::array<bool, 256> MakeAllowed() {
  std::array<bool, 256> allowed{};
  for (int c = 'a'; c <= 'z'; ++c) allowed[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) allowed[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) allowed[static_cast<std::size_t>(c)] = true;
  allowed['_'] = allowed['-'] = allowed['.'] = true;
  return allowed;
}
constexpr std::array<bool, 256> kAllowed = MakeAllowed();

bool Allowed(char c) noexcept { return kAllowed[static_cast<unsigned char>(c)]; }

}  // namespace

bool IsValidName(std::string_view name) noexcept {
  return std::all_of(name.begin(), name.end(), Allowed);
}

std::string ReplaceInvalidCharacters(std::string_view text, std::string_view replacement) {
  std::string result;
  result.reserve(text.size());
  bool in_run = false;
  for (char c : text) {
    if (Allowed(c)) {
      result += c;
      in_run = false;
    } else if (!in_run) {
      result += replacement;
      in_run = true;
    }
  }
  return result;
}

}  // namespace korvane::chainmonitoring
