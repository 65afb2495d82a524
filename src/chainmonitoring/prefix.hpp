#pragma once

// Direction prefixes with which every chain-monitoring title of this service begins.
//
//   GetName(kPrefixFromRS, "DHS");         // "FromRS_DHS"
//   GetName(kPrefixToKavu, "Korvane");     // "ToKAVU_Korvane"
// Header-only, so that code which only names its metrics need not link the whole library.
// Thread-safety: everything here is stateless and may be used from any thread.

#include <array>
#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

namespace korvane::chainmonitoring {

// Direction of the measured traffic: from or to the rolling-stock equipment, from or to KAVU.
enum class Prefix : int { kFromRS = 0, kToRS = 1, kFromKavu = 2, kToKavu = 3 };

inline constexpr Prefix kPrefixFromRS = Prefix::kFromRS;
inline constexpr Prefix kPrefixToRS = Prefix::kToRS;
inline constexpr Prefix kPrefixFromKavu = Prefix::kFromKavu;
inline constexpr Prefix kPrefixToKavu = Prefix::kToKavu;

inline constexpr std::array<std::string_view, 4> kPrefixStrings = {"FromRS", "ToRS", "FromKAVU",
                                                                   "ToKAVU"};

// The prefix text; a value outside the table gives the empty text.
constexpr std::string_view String(Prefix prefix) noexcept {
  const auto index = static_cast<unsigned>(prefix);
  return index < kPrefixStrings.size() ? kPrefixStrings[index] : std::string_view{};
}

// The prefix text and the names, in order, joined with "_".
inline std::string GetName(Prefix prefix, std::initializer_list<std::string_view> names) {
  std::string result(String(prefix));
  for (std::string_view name : names) {
    result += '_';
    result += name;
  }
  return result;
}

template <typename... Names>
  requires(std::convertible_to<const Names&, std::string_view> && ...)
std::string GetName(Prefix prefix, const Names&... names) {
  return GetName(prefix, {std::string_view(names)...});
}

}  // namespace korvane::chainmonitoring
