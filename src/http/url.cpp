#include "http/url.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace korvane::http {

namespace {

struct CurlURLDeleter {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
using CurlURL = std::unique_ptr<CURLU, CurlURLDeleter>;

// The flags libcurl itself parses CURLOPT_URL with (a scheme guessed when missing, any scheme
// name accepted), and those of a request this service makes (a scheme required). Paths are kept
// as written: "/a/../b" is sent, and counted, as it stands.
constexpr unsigned int kAsLibcurlReads =
    CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
constexpr unsigned int kAsRequested = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// libcurl's parse of `text`, or its error code.
std::pair<CurlURL, CURLUcode> CurlParse(std::string_view text, unsigned int flags) {
  CurlURL handle(curl_url());
  if (!handle) return {nullptr, CURLUE_OUT_OF_MEMORY};
  // libcurl reads a C string: a text with a NUL byte in it is not a URL libcurl can be given.
  if (text.find('\0') != std::string_view::npos) return {nullptr, CURLUE_MALFORMED_INPUT};
  const std::string copy(text);
  const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), flags);
  if (rc != CURLUE_OK) return {nullptr, rc};
  return {std::move(handle), CURLUE_OK};
}

std::optional<std::string> Part(CURLU* handle, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// The scheme of `text` ("http" of "http://..."), when it begins with one, and what follows the
// colon.
struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};
SchemeSplit SplitScheme(std::string_view text) {
  if (text.empty() || !IsAlpha(text[0])) return {{}, text};
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return {text.substr(0, i), text.substr(i + 1)};
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') break;
  }
  return {{}, text};
}

// The first malformed percent escape outside the query, as the parse error quotes it.
std::optional<std::string_view> BadEscape(std::string_view text) {
  const auto hash = text.find('#');
  const auto query = text.substr(0, hash).find('?');
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (query != std::string_view::npos && i >= query &&
        (hash == std::string_view::npos || i < hash))
      continue;
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) {
      return text.substr(i, 3);
    }
  }
  return std::nullopt;
}

// A password hidden behind the last '@' of a text libcurl found none in: what follows the first
// ':' of the would-be user information.
std::optional<std::string_view> GuessedPassword(std::string_view text) {
  std::string_view rest = SplitScheme(text).rest;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  const auto at = rest.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view userinfo = rest.substr(0, at);
  const auto colon = userinfo.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return userinfo.substr(colon + 1);
}

void AddSecret(std::vector<std::string>& secrets, std::string_view password) {
  if (password.empty()) return;
  for (std::string candidate : {std::string(password), PercentDecode(password)}) {
    if (candidate.empty()) continue;
    if (std::find(secrets.begin(), secrets.end(), candidate) == secrets.end()) {
      secrets.push_back(std::move(candidate));
    }
  }
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

namespace detail {

std::vector<std::string> PasswordsOf(std::string_view text) {
  std::vector<std::string> secrets;
  for (const unsigned int flags : {kAsLibcurlReads, kAsRequested}) {
    auto [handle, rc] = CurlParse(text, flags);
    if (rc != CURLUE_OK) continue;
    if (auto password = Part(handle.get(), CURLUPART_PASSWORD)) AddSecret(secrets, *password);
  }
  if (secrets.empty()) {
    if (auto guessed = GuessedPassword(text)) AddSecret(secrets, *guessed);
  }
  // Longest first, so that a secret inside another one never leaves the rest of it in clear.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return secrets;
}

Redaction HideSecrets(std::string_view text, std::span<const std::string> secrets) {
  Redaction out;
  if (secrets.empty()) {
    out.text = std::string(text);
    return out;
  }
  out.text.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t matched = 0;
    for (const std::string& secret : secrets) {
      if (secret.size() > matched && text.substr(i, secret.size()) == secret) {
        matched = secret.size();
      }
    }
    if (matched == 0) {
      out.text += text[i++];
      continue;
    }
    out.hidden.emplace_back(out.text.size(), out.text.size() + kRedactedPassword.size());
    out.text += kRedactedPassword;
    i += matched;
  }
  return out;
}

}  // namespace detail

std::string RedactPasswordOf(std::string_view url, std::string_view text) {
  return detail::HideSecrets(text, detail::PasswordsOf(url)).text;
}

std::string RedactURL(std::string_view text) { return RedactPasswordOf(text, text); }

void URL::HandleDeleter::operator()(Curl_URL* handle) const noexcept { curl_url_cleanup(handle); }

URL::URL(const URL& other)
    : text_(other.text_),
      redacted_(other.redacted_),
      scheme_(other.scheme_),
      host_(other.host_),
      hostname_(other.hostname_),
      path_(other.path_),
      secrets_(other.secrets_),
      unrequestable_(other.unrequestable_),
      handle_(other.handle_ ? curl_url_dup(other.handle_.get()) : nullptr) {
  if (other.handle_ && !handle_) throw std::bad_alloc();
}

URL& URL::operator=(const URL& other) {
  if (this != &other) *this = URL(other);
  return *this;
}

URL::URL(URL&& other) noexcept = default;
URL& URL::operator=(URL&& other) noexcept = default;
URL::~URL() = default;

Status URL::Requestable() const {
  if (unrequestable_) return Fail(*unrequestable_);
  return {};
}

std::string URL::Redact(std::string_view text) const {
  return detail::HideSecrets(text, secrets_).text;
}

Result<URL> ParseURL(std::string_view text) {
  URL url;
  url.text_ = std::string(text);
  url.secrets_ = detail::PasswordsOf(text);
  url.redacted_ = url.Redact(text);
  // Error texts are redacted whole: a reason may quote a piece of the text.
  auto failure = [&](std::string_view reason) {
    return Fail(Error(url.Redact(fmt::format("parse \"{}\": {}", text, reason))));
  };

  if (std::any_of(text.begin(), text.end(), IsControl)) {
    return failure("invalid control character in URL");
  }
  if (auto bad = BadEscape(text)) return failure(fmt::format("invalid URL escape \"{}\"", *bad));

  const SchemeSplit split = SplitScheme(text);
  url.scheme_ = std::string(split.scheme);
  std::transform(url.scheme_.begin(), url.scheme_.end(), url.scheme_.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; });
  const std::string_view rest = split.rest;
  const auto path_end = [](std::string_view s) { return s.substr(0, s.find_first_of("?#")); };

  std::string_view authority;
  std::string_view raw_path;
  if (!url.scheme_.empty() && rest.starts_with("//")) {
    const std::string_view after = rest.substr(2);
    const auto end = after.find_first_of("/?#");
    authority = after.substr(0, end);
    raw_path = end == std::string_view::npos ? std::string_view{} : path_end(after.substr(end));
  } else if (url.scheme_.empty() || rest.starts_with('/')) {
    raw_path = path_end(rest);  // "host/path", or "http:/path": a path without authority
  }  // else opaque, as "mailto:x": no path
  url.path_ = PercentDecode(raw_path);

  if (!authority.empty()) {
    // libcurl reads the authority (and its user information up to the first '@').
    auto [handle, rc] = CurlParse(text, kAsRequested);
    if (rc != CURLUE_OK) return failure(curl_url_strerror(rc));
    const auto at = authority.find('@');
    url.host_ = std::string(at == std::string_view::npos ? authority : authority.substr(at + 1));
    url.hostname_ = Part(handle.get(), CURLUPART_HOST).value_or("");
    if (url.scheme_ == "http" || url.scheme_ == "https") url.handle_.reset(handle.release());
  }

  if (url.scheme_ != "http" && url.scheme_ != "https") {
    url.unrequestable_ =
        Error(url.Redact(fmt::format("unsupported protocol scheme \"{}\"", url.scheme_)));
  } else if (url.hostname_.empty()) {
    url.unrequestable_ = Error(url.Redact("http: no Host in request URL"));
    url.handle_.reset();
  }
  return url;
}

}  // namespace korvane::http
