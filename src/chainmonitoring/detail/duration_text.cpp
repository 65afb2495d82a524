/*
 * Formats a duration by picking the unit from its magnitude and adding the sign last. Below one
 * second a single unit is used; from there on the text is built from hours, minutes and seconds,
 * with fractions produced by Fixed.
 */
#include "chainmonitoring/detail/duration_text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace korvane::chainmonitoring::detail {
namespace {

// "<whole>[.<fraction without trailing zeros>]" of `value` in units of `scale`.
std::string Fixed(std::uint64_t value, std::uint64_t scale, int digits) {
  std::string text = fmt::format("{}", value / scale);
  std::uint64_t fraction = value % scale;
  if (fraction == 0) return text;
  // Padding keeps the zeros after the point: 1050 at scale 1000 leaves 50, padded to "050" and
  // trimmed to "05", giving "1.05".
  std::string frac = fmt::format("{:0{}}", fraction, digits);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return fmt::format("{}.{}", text, frac);
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  if (count == 0) return "0s";
  const bool negative = count < 0;
  // Unsigned subtraction yields the magnitude even of the smallest 64-bit value, whose signed
  // negation would overflow.
  const std::uint64_t ns = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(count)
                                    : static_cast<std::uint64_t>(count);
  std::string text;
  if (ns < 1'000) {
    text = fmt::format("{}ns", ns);
  } else if (ns < 1'000'000) {
    text = Fixed(ns, 1'000, 3) + "\u00b5s";
  } else if (ns < 1'000'000'000) {
    text = Fixed(ns, 1'000'000, 6) + "ms";
  } else {
    const std::uint64_t total_seconds = ns / 1'000'000'000;
    // The remainder within the minute keeps its fraction: 90.5 s leaves 30.5 s, so the text
    // becomes "1m30.5s".
    const std::string seconds = Fixed(ns % 60'000'000'000, 1'000'000'000, 9) + "s";
    const std::uint64_t minutes = (total_seconds / 60) % 60;
    const std::uint64_t hours = total_seconds / 3600;
    if (hours > 0) {
      // Zero minutes are still printed after hours, as in "1h0m5s".
      text = fmt::format("{}h{}m{}", hours, minutes, seconds);
    } else if (total_seconds >= 60) {
      text = fmt::format("{}m{}", minutes, seconds);
    } else {
      text = seconds;
    }
  }
  return negative ? fmt::format("-{}", text) : text;
}

}  // namespace korvane::chainmonitoring::detail
