/*
 * Converts single nodes of the key tree into C++ values and words the errors for those that do not
 * fit. Each scalar reader has three outcomes: a value, an empty optional for a null node, or an
 * error naming the key path. The readers send other node kinds to NotScalar, and the integer and
 * duration readers share ReadDecimal and then apply their own ranges. Nothing is kept between
 * calls; the path is passed in for use in messages.
 */
#include "config/detail/codec.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include "common/duration.hpp"

namespace korvane::config::detail {

namespace {

// The root has an empty path, which would leave a message ending in "at" with nothing after it.
std::string_view ShownPath(std::string_view path) { return path.empty() ? "top level" : path; }

// The error for a value of the wrong shape, or a text that does not convert.
Error CannotDecode(const Tree& node, std::string_view kind, std::string_view path,
                   std::string_view reason = {}) {
  // For a scalar "abc" read as an integer at dhs.port, the message is: cannot decode "abc" as
  // integer at dhs.port. Other kinds are named by shape, as their content could be long.
  std::string what;
  switch (node.GetKind()) {
    case Tree::Kind::kScalar:
      what = fmt::format("\"{}\"", node.Text());
      break;
    case Tree::Kind::kSequence:
      what = "a list";
      break;
    case Tree::Kind::kMapping:
      what = "a section";
      break;
    case Tree::Kind::kNull:
      what = "nothing";
      break;
  }
  std::string text = fmt::format("cannot decode {} as {} at {}", what, kind, ShownPath(path));
  if (!reason.empty()) text.append(": ").append(reason);
  return Error(std::move(text));
}

// What a scalar reader gives for anything but a scalar: nothing for a null, which leaves the
// field alone, and the error for a list or section.
template <typename T>
Decoded<T> NotScalar(const Tree& node, std::string_view kind, std::string_view path) {
  // Callers must have ruled out a scalar first, since one would be reported here as an error even
  // if its text were valid.
  if (node.IsNull()) return std::optional<T>();
  return Fail(CannotDecode(node, kind, path));
}

// Optional sign followed by decimal digits only; the magnitude saturates past uint64.
struct Decimal {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool overflow = false;
};

// Gives nullopt for "", "+", "1.5", "0x10" and text with spaces. When overflow is set, magnitude
// is not the number's value, so callers must test overflow first.
std::optional<Decimal> ReadDecimal(std::string_view text) {
  Decimal d;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    d.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the product cannot wrap. The maximum is 18446744073709551615:
    // after 1844674407370955161 the bound for digit 5 is that same number, which passes, while for
    // digit 6 it is one less, which sets overflow.
    if (d.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      // The loop goes on after an overflow, so a stray character later in the text still makes it
      // no number at all rather than one out of range.
      d.overflow = true;
    } else {
      d.magnitude = d.magnitude * 10 + digit;
    }
  }
  return d;
}

}  // namespace

std::string ChildPath(std::string_view path, std::string_view key) {
  // At the top level the key stands alone; joining would give ".port" instead of "port".
  if (path.empty()) return std::string(key);
  std::string out;
  out.reserve(path.size() + 1 + key.size());
  out.append(path).append(".").append(key);
  return out;
}

std::string IndexPath(std::string_view path, std::size_t index) {
  return fmt::format("{}[{}]", path, index);
}

// A null node fails here too, unlike in the scalar readers, where it counts as no value.
Status ExpectMapping(const Tree& node, const std::string& path) {
  if (node.IsMapping()) return {};
  return Fail(CannotDecode(node, "section", path));
}

Decoded<bool> DecodeBool(const Tree& node, const std::string& path) {
  if (!node.IsScalar()) return NotScalar<bool>(node, "boolean", path);
  const std::string& t = node.Text();
  // Takes the same spellings as the boolean options of the command line, plus the empty text,
  // which means false. Words such as "yes" and "on" are errors.
  if (t.empty() || t == "0" || t == "f" || t == "F" || t == "false" || t == "FALSE" ||
      t == "False") {
    return std::optional(false);
  }
  if (t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True") {
    return std::optional(true);
  }
  return Fail(CannotDecode(node, "boolean", path));
}

// Serves narrower integer types through `min` and `max`. The range must include zero: `max` is
// cast to unsigned, and an empty text gives 0 without a range check.
Decoded<std::int64_t> DecodeSigned(const Tree& node, std::int64_t min, std::int64_t max,
                                   const std::string& path) {
  if (!node.IsScalar()) return NotScalar<std::int64_t>(node, "integer", path);
  if (node.Text().empty()) return std::optional<std::int64_t>(0);  // an empty value means zero
  const auto d = ReadDecimal(node.Text());
  if (!d) {
    return Fail(CannotDecode(node, "integer", path));
  }
  const auto max_magnitude = static_cast<std::uint64_t>(max);
  // Negating INT64_MIN directly would overflow, so 1 is added before the negation and again after
  // it in unsigned arithmetic. For -128 this is 127 + 1 = 128, so "-128" fits and "-129" does not.
  const std::uint64_t min_magnitude = static_cast<std::uint64_t>(-(min + 1)) + 1;
  if (d->overflow || d->magnitude > (d->negative ? min_magnitude : max_magnitude)) {
    return Fail(CannotDecode(node, "integer", path, "out of range"));
  }
  return std::optional<std::int64_t>(
      d->negative ? (d->magnitude == min_magnitude ? min : -static_cast<std::int64_t>(d->magnitude))
                  : static_cast<std::int64_t>(d->magnitude));
}

Decoded<std::uint64_t> DecodeUnsigned(const Tree& node, std::uint64_t max,
                                      const std::string& path) {
  if (!node.IsScalar()) return NotScalar<std::uint64_t>(node, "integer", path);
  if (node.Text().empty()) return std::optional<std::uint64_t>(0);
  const auto d = ReadDecimal(node.Text());
  if (!d) {
    return Fail(CannotDecode(node, "integer", path));
  }
  // A minus sign is refused unless the number is zero: "-0" gives 0, and "-1" is out of range.
  if (d->overflow || d->magnitude > max || (d->negative && d->magnitude != 0)) {
    return Fail(CannotDecode(node, "integer", path, "out of range"));
  }
  return std::optional(d->magnitude);
}

Decoded<double> DecodeFloat(const Tree& node, const std::string& path) {
  if (!node.IsScalar()) return NotScalar<double>(node, "number", path);
  std::string_view t = node.Text();
  if (t.empty()) return std::optional(0.0);
  // YAML spells the specials .inf, -.inf and .nan.
  if (t == ".inf" || t == "+.inf" || t == ".Inf" || t == ".INF") {
    return std::optional<double>(HUGE_VAL);
  }
  if (t == "-.inf" || t == "-.Inf" || t == "-.INF") {
    return std::optional<double>(-HUGE_VAL);
  }
  if (t == ".nan" || t == ".NaN" || t == ".NAN") {
    return std::optional(std::nan(""));
  }
  // std::from_chars does not accept a leading plus sign. A lone "+" leaves an empty text, which it
  // reports as invalid.
  if (t.front() == '+') t.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // A number such as "1e999" has valid syntax but no double to hold it, so it gets its own reason.
  if (ec == std::errc::result_out_of_range) {
    return Fail(CannotDecode(node, "number", path, "out of range"));
  }
  // from_chars stops at the first character it cannot use, so without the end test "1.5s" would
  // pass as 1.5.
  if (ec != std::errc() || end != t.data() + t.size()) {
    return Fail(CannotDecode(node, "number", path));
  }
  return std::optional(value);
}

Decoded<std::string> DecodeText(const Tree& node, const std::string& path) {
  if (!node.IsScalar()) return NotScalar<std::string>(node, "text", path);
  // The text is taken as it stands, so an unquoted 8080 in a file is accepted as the text "8080",
  // and an empty scalar gives an empty text.
  return std::optional(node.Text());
}

Decoded<std::chrono::nanoseconds> DecodeNanoseconds(const Tree& node, const std::string& path) {
  if (!node.IsScalar()) return NotScalar<std::chrono::nanoseconds>(node, "duration", path);
  const std::string& t = node.Text();
  if (t.empty()) return std::optional(std::chrono::nanoseconds{0});
  // A bare integer is a count of nanoseconds.
  if (const auto d = ReadDecimal(t)) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Negative counts reach one further than positive ones, to -2^63.
    if (d->overflow || d->magnitude > kMax + (d->negative ? 1 : 0)) {
      return Fail(CannotDecode(node, "duration", path, "out of range"));
    }
    // Subtracting in unsigned arithmetic wraps instead of overflowing, and the cast brings back
    // the sign: 5 becomes 2^64 - 5, which is -5, and 2^63 becomes INT64_MIN.
    return std::optional(std::chrono::nanoseconds{d->negative
                                                      ? static_cast<std::int64_t>(0 - d->magnitude)
                                                      : static_cast<std::int64_t>(d->magnitude)});
  }
  auto parsed = ParseDuration(t);
  if (!parsed) {
    // The parser's own complaint is added as the reason, after the key path.
    return Fail(CannotDecode(node, "duration", path, parsed.error().Text()));
  }
  return std::optional<std::chrono::nanoseconds>(*parsed);
}

// With "{}", fmt writes the shortest text that reads back as the same double, so 0.1 gives "0.1"
// and survives a pass through DecodeFloat. Infinity becomes "inf", which from_chars reads as well.
std::string EncodeFloat(double value) { return fmt::format("{}", value); }

}  // namespace korvane::config::detail
