#include "devicestatus/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace korvane::devicestatus {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Splits "scheme:rest"; nothing as scheme when the text does not begin with one.
struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};
Result<SchemeSplit> SplitScheme(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{{}, text};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail(Error("missing protocol scheme"));
      return SchemeSplit{text.substr(0, i), text.substr(i + 1)};
    }
    return SchemeSplit{{}, text};
  }
  return SchemeSplit{{}, text};
}

// The authority of a URL text ("user:pw@host:port"), when it has one.
std::optional<std::string_view> AuthorityOf(std::string_view text) {
  text = text.substr(0, text.find('#'));
  text = text.substr(0, text.find('?'));
  auto split = SplitScheme(text);
  if (!split) return std::nullopt;
  const std::string_view rest = split->rest;
  if (!rest.starts_with("//") || (split->scheme.empty() && rest.starts_with("///"))) {
    return std::nullopt;
  }
  std::string_view authority = rest.substr(2);
  return authority.substr(0, authority.find('/'));
}

enum class Part { kPath, kFragment, kHost, kUserinfo };

// A byte a host name may hold besides letters, digits and escapes.
bool HostByte(char c) {
  return std::string_view("!$&'()*+,;=:[]<>\"-_.~").find(c) != std::string_view::npos;
}

Result<std::string> Unescape(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return Fail(Errorf("invalid URL escape \"{}\"", s.substr(i, 3)));
      }
      // In a host name only "%25" may stand for a byte below 0x80 (an IPv6 zone's "%").
      if (part == Part::kHost && HexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Fail(Errorf("invalid URL escape \"{}\"", s.substr(i, 3)));
      }
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
      continue;
    }
    if (part == Part::kHost && static_cast<unsigned char>(c) < 0x80 && !IsAlpha(c) && !IsDigit(c) &&
        !HostByte(c)) {
      return Fail(Errorf("invalid character \"{}\" in host name", std::string_view(&s[i], 1)));
    }
    out += c;
  }
  return out;
}

// ":" followed by digits, or nothing.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  return port.front() == ':' && std::all_of(port.begin() + 1, port.end(), IsDigit);
}

Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const auto close = host.rfind(']');
    if (close == std::string_view::npos) return Fail(Error("missing ']' in host"));
    const std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) return Fail(Errorf("invalid port \"{}\" after host", port));
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) return Fail(Errorf("invalid port \"{}\" after host", port));
  }
  return Unescape(host, Part::kHost);
}

bool ValidUserinfo(std::string_view userinfo) {
  return std::all_of(userinfo.begin(), userinfo.end(), [](char c) {
    return IsAlpha(c) || IsDigit(c) ||
           std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
  });
}

Result<URL> Parse(std::string_view text) {
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return Fail(Error("net/url: invalid control character in URL"));
  }
  const auto hash = text.find('#');
  const std::string_view fragment =
      hash == std::string_view::npos ? std::string_view{} : text.substr(hash + 1);
  text = text.substr(0, hash);

  auto split = SplitScheme(text);
  if (!split) return Fail(split.error());
  URL url;
  url.scheme = std::string(split->scheme);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = split->rest;
  rest = rest.substr(0, rest.find('?'));  // the query is taken as written

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) return url;  // opaque, as in "mailto:x"
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Fail(Error("first path segment in URL cannot contain colon"));
    }
  }
  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const auto slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : authority.substr(slash);
    authority = authority.substr(0, slash);
    const auto at = authority.rfind('@');
    const std::string_view host =
        at == std::string_view::npos ? authority : authority.substr(at + 1);
    auto parsed_host = ParseHost(host);
    if (!parsed_host) return Fail(parsed_host.error());
    url.host = std::string(host);
    if (at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      if (!ValidUserinfo(userinfo)) return Fail(Error("net/url: invalid userinfo"));
      const auto colon = userinfo.find(':');
      if (auto user = Unescape(userinfo.substr(0, colon), Part::kUserinfo); !user) {
        return Fail(user.error());
      }
      if (colon != std::string_view::npos) {
        if (auto pw = Unescape(userinfo.substr(colon + 1), Part::kUserinfo); !pw) {
          return Fail(pw.error());
        }
      }
    }
  }
  auto path = Unescape(rest, Part::kPath);
  if (!path) return Fail(path.error());
  url.path = std::move(*path);
  if (auto frag = Unescape(fragment, Part::kFragment); !frag) return Fail(frag.error());
  return url;
}

}  // namespace

Result<URL> ParseURL(std::string_view text) {
  auto url = Parse(text);
  if (!url) {
    return Fail(Error::Wrap(fmt::format("parse \"{}\"", RedactURL(text)), url.error()));
  }
  return url;
}

// The password of a URL text as [begin, end) offsets; nothing when it has none.
std::optional<std::pair<std::size_t, std::size_t>> PasswordSpan(std::string_view text) {
  const auto authority = AuthorityOf(text);
  if (!authority) return std::nullopt;
  const auto at = authority->rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const auto colon = authority->substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto start = static_cast<std::size_t>(authority->data() - text.data());
  return std::pair{start + colon + 1, start + at};
}

std::string RedactURL(std::string_view text) {
  const auto span = PasswordSpan(text);
  if (!span) return std::string(text);
  std::string redacted(text.substr(0, span->first));
  redacted += "xxxxx";
  redacted += text.substr(span->second);
  return redacted;
}

std::string RedactPasswordOf(std::string_view url, std::string_view text) {
  const auto span = PasswordSpan(url);
  if (!span) return std::string(text);
  // From the start of the user name to the '@', so that only this URL's credentials match.
  const auto authority = AuthorityOf(url);
  const auto user_start = static_cast<std::size_t>(authority->data() - url.data());
  const std::string_view clear = url.substr(user_start, span->second + 1 - user_start);
  std::string hidden(url.substr(user_start, span->first - user_start));
  hidden += "xxxxx@";
  std::string out;
  std::size_t from = 0;
  for (auto pos = text.find(clear); pos != std::string_view::npos; pos = text.find(clear, from)) {
    out.append(text.substr(from, pos - from)).append(hidden);
    from = pos + clear.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace korvane::devicestatus
