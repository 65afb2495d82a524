/*
 * Checks and rewrites the text that the exposition prints. The two Check functions walk names byte
 * by byte and turn the first broken rule into an error, while ValidUTF8 rebuilds text rune by rune
 * and EscapeHelp works on its result. Nothing is kept between calls.
 */
#include "metrics/detail/names.hpp"

#include <set>

#include "common/json.hpp"

namespace korvane::metrics::detail {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A digit is refused only in first place, so "a1" passes and "1a" fails. The colon is accepted
// here but not in label names.
bool ValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!(IsAlpha(c) || c == '_' || c == ':' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

}  // namespace

std::string ValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const json::Rune rune = json::Decode(text, i);
    if (rune.valid) {
      out.append(text.substr(i, rune.len));
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
    }
    // Progress rests on Decode giving a length of at least one for an invalid rune too; a zero
    // would loop forever.
    i += rune.len;
  }
  return out;
}

bool ValidLabelName(std::string_view name) {
  if (name.empty() || name.starts_with("__")) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!(IsAlpha(c) || c == '_' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

std::string EscapeHelp(std::string_view help) {
  std::string out;
  // Going byte by byte cannot split a character: the bytes of a multi-byte UTF-8 sequence are all
  // 0x80 or above, so none equals a backslash or line feed.
  for (const char c : ValidUTF8(help)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

Status CheckMetricName(std::string_view name) {
  if (!ValidMetricName(name)) return Fail(Errorf("\"{}\" is not a valid metric name", name));
  return {};
}

Status CheckLabelNames(std::string_view metric, const std::vector<std::string>& labels,
                       bool histogram) {
  std::set<std::string_view> seen;
  for (const std::string& label : labels) {
    if (!ValidLabelName(label)) {
      return Fail(Errorf("\"{}\" is not a valid label name for metric \"{}\"", label, metric));
    }
    // Histogram buckets carry their upper bound in a label of this name.
    if (histogram && label == "le") {
      return Fail(Errorf("\"le\" is not allowed as label name in histograms ({})", metric));
    }
    if (!seen.insert(label).second) {
      return Fail(Errorf("duplicate label name \"{}\" for metric \"{}\"", label, metric));
    }
  }
  return {};
}

}  // namespace korvane::metrics::detail
