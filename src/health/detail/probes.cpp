#include "health/detail/probes.hpp"

#include <fmt/format.h>

namespace korvane::health::detail {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> json_string(std::string_view s) {
  if (!valid_utf8(s)) return std::nullopt;
  std::string out = "\"";
  for (char ch : s) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      default:
        if (static_cast<unsigned char>(ch) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(ch)));
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

http::Response liveness(http::Request&) { return http::Response{200, {}, {}}; }

http::Response readiness(http::Request& req) {
  bool ready = get_readiness_conditions_from_ctx(req)->all_ready();
  return http::Response{ready ? 200 : 500, {}, {}};
}

http::Response info(const std::string& service_name, http::Request& req) {
  auto body = encode_info(service_name, *get_readiness_conditions_from_ctx(req));
  if (!body) return http::Response{500, {}, {}};
  return http::Response::text(200, std::move(*body), "application/json");
}

std::optional<std::string> encode_info(const std::string& service_name,
                                       const ReadinessConditions& conditions) {
  auto name = json_string(service_name);
  if (!name) return std::nullopt;
  std::string out = "{\"service_name\":" + *name + ",\"readiness_conditions\":{";
  bool first = true;
  for (const auto& [key, condition] : conditions.entries()) {
    if (!condition) continue;
    auto k = json_string(key);
    if (!k) return std::nullopt;
    if (!first) out += ',';
    first = false;
    out += *k;
    out += condition->get_condition_state() ? ":true" : ":false";
  }
  out += "}}";
  return out;
}

}  // namespace korvane::health::detail
