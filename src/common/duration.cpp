/*
 * Converts between duration texts and signed nanosecond counts. Parsing strips the sign, then adds
 * up number-and-unit pairs as an unsigned magnitude, checking it against the range along the way,
 * and applies the sign only at the end. Formatting also splits off the sign first, then picks the
 * form by magnitude: a single unit below one second, hours, minutes and seconds from there on.
 * Both sides work unsigned because the most negative count has no positive counterpart in 64
 * signed bits.
 */
#include "common/duration.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace korvane {

namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of the most negative span

struct Unit {
  std::string_view name;
  std::uint64_t nanoseconds;
};

constexpr std::array<Unit, 8> kUnits{{{"ns", 1},
                                      {"us", 1'000},
                                      {"\u00b5s", 1'000},  // micro sign
                                      {"\u03bcs", 1'000},  // Greek small mu
                                      {"ms", 1'000'000},
                                      {"s", 1'000'000'000},
                                      {"m", 60'000'000'000},
                                      {"h", 3'600'000'000'000}}};

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

Error Invalid(std::string_view text) { return Errorf("invalid duration \"{}\"", text); }

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Only here may a number stand without a unit; the sign is already gone, so "-0" passes too,
  // while "00" fails for its missing unit.
  if (s == "0") return std::chrono::nanoseconds{0};
  if (s.empty()) return Fail(Invalid(text));

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s.front() == '.' || IsDigit(s.front()))) return Fail(Invalid(text));

    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Tested before multiplying: a whole of at most kLimit / 10 gives at most kLimit + 9, which
      // still fits in 64 bits for the exact test below.
      if (whole > kLimit / 10) return Fail(Invalid(text));
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > kLimit) return Fail(Invalid(text));
    }
    const bool has_whole = i > 0;
    s.remove_prefix(i);

    std::uint64_t fraction = 0;
    std::uint64_t scale = 1;
    bool has_fraction = false;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      i = 0;
      bool saturated = false;
      for (; i < s.size() && IsDigit(s[i]); ++i) {
        // Digits beyond nanosecond precision of the largest unit no longer change the result.
        if (saturated || fraction > (std::numeric_limits<std::uint64_t>::max() - 9) / 10 ||
            scale > std::numeric_limits<std::uint64_t>::max() / 10) {
          // Further digits are still walked, so that i covers them and they are removed with the
          // rest.
          saturated = true;
          continue;
        }
        fraction = fraction * 10 + static_cast<std::uint64_t>(s[i] - '0');
        scale *= 10;
      }
      has_fraction = i > 0;
      s.remove_prefix(i);
    }
    if (!has_whole && !has_fraction) return Fail(Invalid(text));

    // The unit runs to the next digit or point and is compared whole, so "ms" is never taken for
    // "m".
    i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) ++i;
    if (i == 0) return Fail(Errorf("missing unit in duration \"{}\"", text));
    const std::string_view unit_name = s.substr(0, i);
    s.remove_prefix(i);
    std::optional<std::uint64_t> unit;
    for (const auto& u : kUnits) {
      if (u.name == unit_name) unit = u.nanoseconds;
    }
    if (!unit) return Fail(Errorf("unknown unit \"{}\" in duration \"{}\"", unit_name, text));

    // The division keeps the product below from wrapping. For "1.5h" that product is
    // 3'600'000'000'000, and the fraction 5 at scale 10 adds 1'800'000'000'000.
    if (whole > kLimit / *unit) return Fail(Invalid(text));
    std::uint64_t value = whole * *unit;
    if (fraction > 0) {
      // long double keeps fractions of an hour exact to the nanosecond.
      value += static_cast<std::uint64_t>(
          static_cast<long double>(fraction) *
          (static_cast<long double>(*unit) / static_cast<long double>(scale)));
      if (value > kLimit) return Fail(Invalid(text));
    }
    total += value;
    if (total > kLimit) return Fail(Invalid(text));
  }
  if (negative) {
    // A magnitude of 2^63 cannot be negated as a signed value, so the minimum is returned
    // directly.
    return std::chrono::nanoseconds{total == kLimit ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(total)};
  }
  // The positive range ends one nanosecond earlier, at 2^63 - 1.
  if (total > kLimit - 1) return Fail(Invalid(text));
  return std::chrono::nanoseconds{static_cast<std::int64_t>(total)};
}

namespace {

// Appends `value` / 10^digits as a decimal with its trailing zeros (and a bare point) dropped.
void AppendFraction(std::string& out, std::uint64_t value, int digits) {
  std::uint64_t divisor = 1;
  for (int d = 0; d < digits; ++d) divisor *= 10;
  out += std::to_string(value / divisor);
  std::uint64_t rest = value % divisor;
  if (rest == 0) return;
  // Filled from the right so that leading zeros stay: 1'050 with three digits leaves 50, which
  // becomes "050" and, trimmed, gives "1.05".
  std::string frac(static_cast<std::size_t>(digits), '0');
  for (int d = digits - 1; d >= 0; --d) {
    frac[static_cast<std::size_t>(d)] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  out += '.';
  out += frac;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const std::int64_t n = duration.count();
  if (n == 0) return "0s";
  // Adding one before negating keeps the minimum count from overflowing.
  const std::uint64_t magnitude =
      n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  std::string out = n < 0 ? "-" : "";
  if (magnitude < 1'000) {
    out += std::to_string(magnitude) + "ns";
  } else if (magnitude < 1'000'000) {
    AppendFraction(out, magnitude, 3);
    out += "\u00b5s";
  } else if (magnitude < 1'000'000'000) {
    AppendFraction(out, magnitude, 6);
    out += "ms";
  } else {
    const std::uint64_t seconds = magnitude / 1'000'000'000;
    const std::uint64_t minutes = seconds / 60;
    const std::uint64_t hours = minutes / 60;
    if (hours > 0) out += std::to_string(hours) + "h";
    // Tests the total minutes, not the remainder, so a full hour keeps its zero minutes: 3'600 s
    // gives "1h0m0s".
    if (minutes > 0) out += std::to_string(minutes % 60) + "m";
    AppendFraction(out, (seconds % 60) * 1'000'000'000 + magnitude % 1'000'000'000, 9);
    out += "s";
  }
  return out;
}

}  // namespace korvane
