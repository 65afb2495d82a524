#include "metrics/detail/url.hpp"

namespace korvane::metrics::detail {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%41" becomes 4 * 16 + 1 = 65, "A". Output is not decoded again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

URLParts ParseURL(std::string_view url) {
  URLParts parts;
  if (auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  std::string_view rest = url;
  std::string_view authority;
  bool has_authority = false;
  if (auto scheme = rest.find("://");
      scheme != std::string_view::npos &&
      rest.substr(0, scheme).find_first_of("/?") == std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  }
  if (has_authority) {
    const auto end = rest.find_first_of("/?");
    authority = rest.substr(0, end);
    // The test is needed because substr throws when its start lies past the end.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
  }
  parts.host = std::string(authority);
  std::string_view hostname = authority;
  // Brackets come first, since the colons inside an IPv6 literal are not port separators.
  if (hostname.starts_with('[')) {
    if (auto close = hostname.find(']'); close != std::string_view::npos) {
      hostname = hostname.substr(0, close + 1);
    }
  } else if (auto colon = hostname.rfind(':'); colon != std::string_view::npos) {
    hostname = hostname.substr(0, colon);
  }
  parts.hostname = std::string(hostname);
  // Cut before decoding, so an escaped question mark, "%3F", stays in the path.
  parts.path = PercentDecode(rest.substr(0, rest.find('?')));
  return parts;
}

}  // namespace korvane::metrics::detail
