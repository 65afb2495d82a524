#include "logging/detail/format.hpp"

#include <algorithm>
#include <vector>

#include "common/civil_time.hpp"
#include "common/json.hpp"

namespace korvane::logging::detail {
namespace {

using json::AppendHex;
using json::Decode;
using json::Rune;

// Printable: letters, marks, numbers, punctuation, symbols and the ASCII space. Outside ASCII this
// knows the non-printable blocks that matter in practice (controls, spaces, separators, format
// characters, private use, non-characters), not every unassigned code point.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r <= 0xA0 || r == 0xAD) return false;
  constexpr std::pair<char32_t, char32_t> kNotPrintable[] = {
      {0x0600, 0x0605},    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},    {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
      {0x2000, 0x200F},    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
      {0x3000, 0x3000},    {0xD800, 0xF8FF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
      {0xFFFE, 0xFFFF},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
      {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
      {0xF0000, 0x10FFFF},
  };
  for (const auto& [first, last] : kNotPrintable) {
    if (r >= first && r <= last) return false;
  }
  return true;
}

bool IsIdent(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// When `i` starts the keyword "operator", the index just past the operator's symbol, else `i`.
std::size_t SkipOperator(std::string_view s, std::size_t i) {
  constexpr std::string_view kW = "operator";
  if (s.substr(i, kW.size()) != kW) return i;
  if (i > 0 && IsIdent(s[i - 1])) return i;
  std::size_t j = i + kW.size();
  if (j < s.size() && IsIdent(s[j])) return i;
  if (s.substr(j, 2) == "()" || s.substr(j, 2) == "[]") return j + 2;
  if (j < s.size() && s[j] == ' ') {
    // conversion operators, new and delete: the type name belongs to the operator
    ++j;
    while (j < s.size() && (IsIdent(s[j]) || s[j] == ':' || s[j] == '*' || s[j] == '&' ||
                            (s[j] == ' ' && j + 1 < s.size() && s[j + 1] != '('))) {
      ++j;
    }
    if (s.substr(j, 2) == "[]") j += 2;
    return j;
  }
  constexpr std::string_view kSymbols = "+-*/%^&|~!=<>,";
  while (j < s.size() && kSymbols.find(s[j]) != std::string_view::npos) ++j;
  return j;
}

std::string Two(int v) { return fmt::format("{:02}", v); }

}  // namespace

std::string FormatTimestamp(TimePoint t, bool with_millis) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto millis = duration_cast<milliseconds>(t - secs).count();
  const seconds offset = LocalUTCOffset(secs);
  const CivilTime local = UTCCivilTime(secs + offset);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.year, local.month,
                                local.day, local.hour, local.minute, local.second);
  if (with_millis) out += fmt::format(".{:03}", millis);
  const auto offset_minutes = offset.count() / 60;
  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    const auto m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    out += offset_minutes < 0 ? '-' : '+';
    out += Two(static_cast<int>(m / 60));
    out += ':';
    out += Two(static_cast<int>(m % 60));
  }
  return out;
}

std::string RotationTimestamp(TimePoint t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto millis = duration_cast<milliseconds>(t - secs).count();
  const CivilTime utc = UTCCivilTime(secs);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", utc.year, utc.month, utc.day,
                     utc.hour, utc.minute, utc.second, millis);
}

std::optional<TimePoint> ParseRotationTimestamp(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd-dd-dd.ddd";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int mon = num(5, 2);
  const int mday = num(8, 2);
  const int hour = num(11, 2);
  const int min = num(14, 2);
  const int sec = num(17, 2);
  if (mon < 1 || mon > 12 || mday < 1 || mday > 31 || hour > 23 || min > 59 || sec > 60) {
    return std::nullopt;
  }
  // Calendar arithmetic rather than timegm, which a 32-bit time_t ends in 2038. A day past the
  // month's end runs into the next month, as with timegm.
  using namespace std::chrono;
  const year_month_day first{year{num(0, 4)}, month{static_cast<unsigned>(mon)}, day{1}};
  const sys_seconds at =
      sys_days{first} + days{mday - 1} + hours{hour} + minutes{min} + seconds{sec};
  // A name can hold years the clock cannot: such a file is no rotation of this system's.
  constexpr auto kEarliest = ceil<seconds>(system_clock::time_point::min());
  constexpr auto kLatest = floor<seconds>(system_clock::time_point::max()) - seconds(1);
  if (at < kEarliest || at > kLatest) return std::nullopt;
  return time_point_cast<system_clock::duration>(at) + milliseconds{num(20, 3)};
}

std::string FunctionDisplayName(std::string_view s) {
  if (auto p = s.find(" [with "); p != std::string_view::npos) s = s.substr(0, p);

  // The parameter list is the last top-level parenthesis group not followed by "::" (which
  // would make it the enclosing function of a lambda or local class).
  std::size_t name_end = s.size();
  std::size_t name_start = 0;
  int depth = 0;
  std::size_t group_open = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t j = SkipOperator(s, i); j != i) {
      i = j;
      continue;
    }
    const char c = s[i];
    if (c == '(' || c == '<' || c == '[') {
      if (depth == 0 && c == '(') group_open = i;
      ++depth;
    } else if (c == ')' || c == '>' || c == ']') {
      if (depth > 0) --depth;
      if (depth == 0 && c == ')' && group_open != std::string_view::npos) {
        if (s.substr(i + 1, 2) != "::") {
          name_end = group_open;
          break;
        }
        group_open = std::string_view::npos;
      }
    } else if (c == ' ' && depth == 0) {
      name_start = i + 1;
    }
    ++i;
  }
  if (name_start > name_end) name_start = 0;
  const std::string_view name = s.substr(name_start, name_end - name_start);

  // Parameter lists of enclosing functions and lambdas only add noise; "{lambda}" in the style of
  // "{anonymous}" also keeps HTML escapes out of JSON lines.
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    if (const std::size_t j = SkipOperator(name, i); j != i) {
      out.append(name.substr(i, j - i));
      i = j;
      continue;
    }
    if (name.substr(i, 7) == "<lambda") {
      int angles = 0;
      for (; i < name.size(); ++i) {
        if (name[i] == '<') ++angles;
        if (name[i] == '>' && --angles == 0) break;
      }
      ++i;
      out += "{lambda}";
      continue;
    }
    // clang's "(anonymous namespace)" and a lambda's "(anonymous class)::operator()" read as
    // g++ writes them.
    if (name.substr(i).starts_with("(anonymous namespace)")) {
      out += "{anonymous}";
      i += std::string_view("(anonymous namespace)").size();
      continue;
    }
    if (name.substr(i).starts_with("(anonymous class)")) {
      out += "{lambda}";
      i += std::string_view("(anonymous class)").size();
      if (name.substr(i).starts_with("::operator()")) i += std::string_view("::operator()").size();
      continue;
    }
    if (name[i] == '(') {
      int parens = 0;
      for (; i < name.size(); ++i) {
        if (name[i] == '(') ++parens;
        if (name[i] == ')' && --parens == 0) break;
      }
      ++i;
      continue;
    }
    out += name[i++];
  }
  return out;
}

std::string FileDisplayName(std::string_view path, std::uint_least32_t line) {
  if (auto p = path.rfind("/src/"); p != std::string_view::npos) {
    path.remove_prefix(p + 5);
  } else if (path.starts_with("src/")) {
    path.remove_prefix(4);
  }
  return fmt::format("{}:{}", path, line);
}

void AppendJSONString(std::string& out, std::string_view s) { json::AppendString(out, s); }

void AppendTextValue(std::string& out, std::string_view s) {
  const bool bare = std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
  });
  if (bare) {
    out.append(s);
    return;
  }
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const Rune r = Decode(s, i);
    if (!r.valid) {
      AppendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    const char32_t c = r.cp;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrint(c)) {
      out.append(s.substr(i, r.len));
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            AppendHex(out, "\\x", c, 2);
          } else if (c < 0x10000) {
            AppendHex(out, "\\u", c, 4);
          } else {
            AppendHex(out, "\\U", c, 8);
          }
      }
    }
    i += r.len;
  }
  out += '"';
}

namespace {

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// The entry's fields sorted by key, a field that reuses a fixed key renamed to "fields.<key>",
// and of repeated keys only the last one.
std::vector<KeyValue> SortedFields(std::span<const Field> fields,
                                   std::span<const std::string_view> fixed_keys,
                                   std::vector<std::string>& renamed) {
  std::vector<KeyValue> out;
  out.reserve(fields.size());
  renamed.reserve(fields.size());
  for (const Field& f : fields) {
    if (std::find(fixed_keys.begin(), fixed_keys.end(), f.key) != fixed_keys.end()) {
      renamed.push_back("fields." + f.key);
      out.push_back({renamed.back(), f.value});
    } else {
      out.push_back({f.key, f.value});
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const KeyValue& a, const KeyValue& b) { return a.key < b.key; });
  std::vector<KeyValue> unique;
  unique.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size() && out[i + 1].key == out[i].key) continue;
    unique.push_back(out[i]);
  }
  return unique;
}

std::string FormatJSON(const EntryView& e) {
  constexpr std::string_view kFixed[] = {"@timestamp", "level", "message", "func", "file"};
  const std::string ts = FormatTimestamp(e.time, true);
  std::vector<std::string> renamed;
  std::vector<KeyValue> kv = SortedFields(e.fields, kFixed, renamed);
  kv.push_back({"@timestamp", ts});
  kv.push_back({"level", LevelName(e.level)});
  kv.push_back({"message", e.message});
  kv.push_back({"func", e.func});
  kv.push_back({"file", e.file});
  std::sort(kv.begin(), kv.end(),
            [](const KeyValue& a, const KeyValue& b) { return a.key < b.key; });

  std::string out;
  out.reserve(128 + e.message.size());
  out += '{';
  for (std::size_t i = 0; i < kv.size(); ++i) {
    if (i > 0) out += ',';
    AppendJSONString(out, kv[i].key);
    out += ':';
    AppendJSONString(out, kv[i].value);
  }
  out += "}\n";
  return out;
}

std::string FormatText(const EntryView& e, bool with_millis) {
  constexpr std::string_view kFixed[] = {"time", "level", "msg", "func", "file"};
  const std::string ts = FormatTimestamp(e.time, with_millis);
  std::vector<std::string> renamed;
  const std::vector<KeyValue> fields = SortedFields(e.fields, kFixed, renamed);

  std::string out;
  out.reserve(128 + e.message.size());
  auto add = [&out](std::string_view key, std::string_view value) {
    if (!out.empty()) out += ' ';
    out.append(key);
    out += '=';
    AppendTextValue(out, value);
  };
  add("time", ts);
  add("level", LevelName(e.level));
  add("msg", e.message);
  add("func", e.func);
  add("file", e.file);
  for (const KeyValue& f : fields) add(f.key, f.value);
  out += '\n';
  return out;
}

}  // namespace

std::string FormatLine(LineFormat format, const EntryView& entry) {
  switch (format) {
    case LineFormat::kJSON:
      return FormatJSON(entry);
    case LineFormat::kText:
      return FormatText(entry, true);
    case LineFormat::kDefaultText:
      break;
  }
  return FormatText(entry, false);
}

}  // namespace korvane::logging::detail
