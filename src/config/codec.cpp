/*
 * Turns nodes of a configuration tree into typed values and collects what goes wrong instead of
 * stopping at the first error. A scalar decoder returns true only when it has set its output;
 * false means either a null node, which records nothing, or a value that has been added to the
 * errors with its path. In both cases the output keeps what it held, so a default set beforehand
 * survives. Empty text counts as zero or false in the number, boolean and duration decoders.
 */
#include "config/detail/codec.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include "config/duration.hpp"

namespace korvane::config::detail {

namespace {

std::string_view shown_path(std::string_view path) { return path.empty() ? "top level" : path; }

// The error for a value of the wrong shape, or a text that does not convert.
void cannot_decode(const Tree& node, std::string_view kind, std::string_view path,
                   DecodeErrors& errors, std::string_view reason = {}) {
  // Gives for example: cannot decode "abc" as integer at service.port. The reason, if there is
  // one, follows after a colon.
  std::string what;
  switch (node.kind()) {
    case Tree::Kind::scalar:
      what = fmt::format("\"{}\"", node.text());
      break;
    case Tree::Kind::sequence:
      what = "a list";
      break;
    case Tree::Kind::mapping:
      what = "a section";
      break;
    case Tree::Kind::null:
      what = "nothing";
      break;
  }
  std::string text = fmt::format("cannot decode {} as {} at {}", what, kind, shown_path(path));
  if (!reason.empty()) text.append(": ").append(reason);
  errors.errors.emplace_back(std::move(text));
}

// Scalars only; a null leaves the field alone and a list or section is an error.
bool scalar_or_note(const Tree& node, std::string_view kind, std::string_view path,
                    DecodeErrors& errors) {
  if (node.is_scalar()) return true;
  if (!node.is_null()) cannot_decode(node, kind, path, errors);
  return false;
}

// Optional sign followed by decimal digits only; the magnitude saturates past uint64.
struct Decimal {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool overflow = false;
};

std::optional<Decimal> read_decimal(std::string_view text) {
  Decimal d;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    d.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A sign alone, or any character other than a digit, gives no value, which callers report or try
  // in another form.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before computing whether the next digit would pass the 64-bit maximum. After an
    // overflow the magnitude is meaningless, so callers must look at overflow first; the loop goes
    // on because a later non-digit still makes the text invalid.
    if (d.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      d.overflow = true;
    } else {
      d.magnitude = d.magnitude * 10 + digit;
    }
  }
  return d;
}

}  // namespace

std::string child_path(std::string_view path, std::string_view key) {
  // At the top level there is no parent, so the key stands without a leading point; below it,
  // "service" and "port" give "service.port".
  if (path.empty()) return std::string(key);
  std::string out;
  out.reserve(path.size() + 1 + key.size());
  out.append(path).append(".").append(key);
  return out;
}

std::string index_path(std::string_view path, std::size_t index) {
  return fmt::format("{}[{}]", path, index);
}

bool expect_mapping(const Tree& node, const std::string& path, DecodeErrors& errors) {
  // Unlike in the scalar decoders, a null is an error here, shown as "nothing".
  if (node.is_mapping()) return true;
  cannot_decode(node, "section", path, errors);
  return false;
}

bool decode_bool(const Tree& node, bool& out, const std::string& path, DecodeErrors& errors) {
  if (!scalar_or_note(node, "boolean", path, errors)) return false;
  const std::string& t = node.text();
  // The spellings are listed one by one, so others such as "yes", "on" or "tRUE" are errors.
  if (t.empty() || t == "0" || t == "f" || t == "F" || t == "false" || t == "FALSE" ||
      t == "False") {
    out = false;
    return true;
  }
  if (t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True") {
    out = true;
    return true;
  }
  cannot_decode(node, "boolean", path, errors);
  return false;
}

bool decode_signed(const Tree& node, std::int64_t min, std::int64_t max, std::int64_t& out,
                   const std::string& path, DecodeErrors& errors) {
  if (!scalar_or_note(node, "integer", path, errors)) return false;
  if (node.text().empty()) {  // an empty environment value means zero
    out = 0;
    return true;
  }
  const auto d = read_decimal(node.text());
  if (!d) {
    cannot_decode(node, "integer", path, errors);
    return false;
  }
  const auto max_magnitude = static_cast<std::uint64_t>(max);
  // The magnitude of min, reached without negating min itself, which overflows for the lowest
  // 64-bit value. With min -128: -(-127) is 127, plus one is 128.
  const std::uint64_t min_magnitude = static_cast<std::uint64_t>(-(min + 1)) + 1;
  if (d->overflow || d->magnitude > (d->negative ? min_magnitude : max_magnitude)) {
    cannot_decode(node, "integer", path, errors, "out of range");
    return false;
  }
  out = d->negative
            ? (d->magnitude == min_magnitude ? min : -static_cast<std::int64_t>(d->magnitude))
            : static_cast<std::int64_t>(d->magnitude);
  return true;
}

bool decode_unsigned(const Tree& node, std::uint64_t max, std::uint64_t& out,
                     const std::string& path, DecodeErrors& errors) {
  if (!scalar_or_note(node, "integer", path, errors)) return false;
  if (node.text().empty()) {
    out = 0;
    return true;
  }
  const auto d = read_decimal(node.text());
  if (!d) {
    cannot_decode(node, "integer", path, errors);
    return false;
  }
  // A minus sign is accepted only before zero, so "-0" decodes as 0.
  if (d->overflow || d->magnitude > max || (d->negative && d->magnitude != 0)) {
    cannot_decode(node, "integer", path, errors, "out of range");
    return false;
  }
  out = d->magnitude;
  return true;
}

bool decode_float(const Tree& node, double& out, const std::string& path, DecodeErrors& errors) {
  if (!scalar_or_note(node, "number", path, errors)) return false;
  std::string_view t = node.text();
  if (t.empty()) {
    out = 0;
    return true;
  }
  // YAML spells the specials .inf, -.inf and .nan.
  if (t == ".inf" || t == "+.inf" || t == ".Inf" || t == ".INF") {
    out = HUGE_VAL;
    return true;
  }
  if (t == "-.inf" || t == "-.Inf" || t == "-.INF") {
    out = -HUGE_VAL;
    return true;
  }
  if (t == ".nan" || t == ".NaN" || t == ".NAN") {
    out = std::nan("");
    return true;
  }
  // std::from_chars takes no leading plus sign, so it is dropped here.
  if (t.front() == '+') t.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec == std::errc::result_out_of_range) {
    cannot_decode(node, "number", path, errors, "out of range");
    return false;
  }
  // The end must be reached as well: "1.5x" converts up to the x without an error code.
  if (ec != std::errc() || end != t.data() + t.size()) {
    cannot_decode(node, "number", path, errors);
    return false;
  }
  out = value;
  return true;
}

bool decode_text(const Tree& node, std::string& out, const std::string& path,
                 DecodeErrors& errors) {
  if (!scalar_or_note(node, "text", path, errors)) return false;
  out = node.text();
  return true;
}

bool decode_nanoseconds(const Tree& node, std::chrono::nanoseconds& out, const std::string& path,
                        DecodeErrors& errors) {
  if (!scalar_or_note(node, "duration", path, errors)) return false;
  const std::string& t = node.text();
  if (t.empty()) {
    out = std::chrono::nanoseconds{0};
    return true;
  }
  // A bare integer is a count of nanoseconds.
  if (const auto d = read_decimal(t)) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (d->overflow || d->magnitude > kMax + (d->negative ? 1 : 0)) {
      cannot_decode(node, "duration", path, errors, "out of range");
      return false;
    }
    // The unsigned subtraction wraps to the two's complement pattern, so a magnitude of 2^63
    // becomes the minimum without a signed overflow.
    out = std::chrono::nanoseconds{d->negative ? static_cast<std::int64_t>(0 - d->magnitude)
                                               : static_cast<std::int64_t>(d->magnitude)};
    return true;
  }
  // Reached only by texts that are not plain integers, such as "1m30s"; the parser's own message
  // becomes the reason.
  auto parsed = parse_duration(t);
  if (!parsed) {
    cannot_decode(node, "duration", path, errors, parsed.error().text());
    return false;
  }
  out = *parsed;
  return true;
}

// Without a precision, fmt writes the shortest digits that read back as the same finite value.
std::string encode_float(double value) { return fmt::format("{}", value); }

}  // namespace korvane::config::detail
