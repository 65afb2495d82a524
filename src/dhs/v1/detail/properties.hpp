#pragma once

// Property values as the document carries them: decimal texts short enough to stay inline.
// Thread-safety: pure functions.

#include <charconv>
#include <concepts>
#include <string>

namespace korvane::dhs::v1::detail {

template <std::integral T>
std::string Decimal(T value) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

}  // namespace korvane::dhs::v1::detail
