#include "config/detail/codec.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include "common/duration.hpp"

namespace korvane::config::detail {

namespace {

std::string_view ShownPath(std::string_view path) { return path.empty() ? "top level" : path; }

// The error for a value of the wrong shape, or a text that does not convert.
void CannotDecode(const Tree& node, std::string_view kind, std::string_view path,
                  DecodeErrors& errors, std::string_view reason = {}) {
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
  errors.errors.emplace_back(std::move(text));
}

// Scalars only; a null leaves the field alone and a list or section is an error.
bool ScalarOrNote(const Tree& node, std::string_view kind, std::string_view path,
                  DecodeErrors& errors) {
  if (node.IsScalar()) return true;
  if (!node.IsNull()) CannotDecode(node, kind, path, errors);
  return false;
}

// Optional sign followed by decimal digits only; the magnitude saturates past uint64.
struct Decimal {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool overflow = false;
};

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
    if (d.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      d.overflow = true;
    } else {
      d.magnitude = d.magnitude * 10 + digit;
    }
  }
  return d;
}

}  // namespace

std::string ChildPath(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  std::string out;
  out.reserve(path.size() + 1 + key.size());
  out.append(path).append(".").append(key);
  return out;
}

std::string IndexPath(std::string_view path, std::size_t index) {
  return fmt::format("{}[{}]", path, index);
}

bool ExpectMapping(const Tree& node, const std::string& path, DecodeErrors& errors) {
  if (node.IsMapping()) return true;
  CannotDecode(node, "section", path, errors);
  return false;
}

bool DecodeBool(const Tree& node, bool& out, const std::string& path, DecodeErrors& errors) {
  if (!ScalarOrNote(node, "boolean", path, errors)) return false;
  const std::string& t = node.Text();
  if (t.empty() || t == "0" || t == "f" || t == "F" || t == "false" || t == "FALSE" ||
      t == "False") {
    out = false;
    return true;
  }
  if (t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True") {
    out = true;
    return true;
  }
  CannotDecode(node, "boolean", path, errors);
  return false;
}

bool DecodeSigned(const Tree& node, std::int64_t min, std::int64_t max, std::int64_t& out,
                  const std::string& path, DecodeErrors& errors) {
  if (!ScalarOrNote(node, "integer", path, errors)) return false;
  if (node.Text().empty()) {  // an empty environment value means zero
    out = 0;
    return true;
  }
  const auto d = ReadDecimal(node.Text());
  if (!d) {
    CannotDecode(node, "integer", path, errors);
    return false;
  }
  const auto max_magnitude = static_cast<std::uint64_t>(max);
  const std::uint64_t min_magnitude = static_cast<std::uint64_t>(-(min + 1)) + 1;
  if (d->overflow || d->magnitude > (d->negative ? min_magnitude : max_magnitude)) {
    CannotDecode(node, "integer", path, errors, "out of range");
    return false;
  }
  out = d->negative
            ? (d->magnitude == min_magnitude ? min : -static_cast<std::int64_t>(d->magnitude))
            : static_cast<std::int64_t>(d->magnitude);
  return true;
}

bool DecodeUnsigned(const Tree& node, std::uint64_t max, std::uint64_t& out,
                    const std::string& path, DecodeErrors& errors) {
  if (!ScalarOrNote(node, "integer", path, errors)) return false;
  if (node.Text().empty()) {
    out = 0;
    return true;
  }
  const auto d = ReadDecimal(node.Text());
  if (!d) {
    CannotDecode(node, "integer", path, errors);
    return false;
  }
  if (d->overflow || d->magnitude > max || (d->negative && d->magnitude != 0)) {
    CannotDecode(node, "integer", path, errors, "out of range");
    return false;
  }
  out = d->magnitude;
  return true;
}

bool DecodeFloat(const Tree& node, double& out, const std::string& path, DecodeErrors& errors) {
  if (!ScalarOrNote(node, "number", path, errors)) return false;
  std::string_view t = node.Text();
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
  if (t.front() == '+') t.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec == std::errc::result_out_of_range) {
    CannotDecode(node, "number", path, errors, "out of range");
    return false;
  }
  if (ec != std::errc() || end != t.data() + t.size()) {
    CannotDecode(node, "number", path, errors);
    return false;
  }
  out = value;
  return true;
}

bool DecodeText(const Tree& node, std::string& out, const std::string& path, DecodeErrors& errors) {
  if (!ScalarOrNote(node, "text", path, errors)) return false;
  out = node.Text();
  return true;
}

bool DecodeNanoseconds(const Tree& node, std::chrono::nanoseconds& out, const std::string& path,
                       DecodeErrors& errors) {
  if (!ScalarOrNote(node, "duration", path, errors)) return false;
  const std::string& t = node.Text();
  if (t.empty()) {
    out = std::chrono::nanoseconds{0};
    return true;
  }
  // A bare integer is a count of nanoseconds.
  if (const auto d = ReadDecimal(t)) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (d->overflow || d->magnitude > kMax + (d->negative ? 1 : 0)) {
      CannotDecode(node, "duration", path, errors, "out of range");
      return false;
    }
    out = std::chrono::nanoseconds{d->negative ? static_cast<std::int64_t>(0 - d->magnitude)
                                               : static_cast<std::int64_t>(d->magnitude)};
    return true;
  }
  auto parsed = ParseDuration(t);
  if (!parsed) {
    CannotDecode(node, "duration", path, errors, parsed.error().Text());
    return false;
  }
  out = *parsed;
  return true;
}

std::string EncodeFloat(double value) { return fmt::format("{}", value); }

}  // namespace korvane::config::detail
