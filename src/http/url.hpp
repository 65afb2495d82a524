#pragma once

// Endpoint URLs, read by libcurl's own URL parser (curl_url), so that what the service checks,
// counts and shows is what libcurl sends; and the redaction of the passwords they carry.
//
//   auto url = http::ParseURL("http://user:secret@host:8080/api/status");
//   url->Host();       // "host:8080"
//   url->Path();       // "/api/status"
//   url->Redacted();   // "http://user:xxxxx@host:8080/api/status"
//   http::RedactURL("http://kavu:pa/ss@host:8080/x");  // "http://kavu:xxxxx@host:8080/x"
//
// Redaction rule: whatever the text, every password libcurl would read from it (and send as the
// request's credentials) is replaced by "xxxxx" wherever it occurs in the text, as written and
// percent-decoded. A text libcurl refuses is searched for what an author may have meant as
// "user:password@" (the last '@' ends it), since such texts are often one mistyped character
// away from a valid URL.
// Thread-safety: functions are pure; a URL is a value whose const operations may run on any
// thread, but a request may use its libcurl handle on one thread at a time.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

struct Curl_URL;  // libcurl's CURLU

namespace korvane::http {

// What stands in place of a hidden password.
inline constexpr std::string_view kRedactedPassword = "xxxxx";

class URL {
 public:
  URL(const URL& other);
  URL& operator=(const URL& other);
  URL(URL&& other) noexcept;
  URL& operator=(URL&& other) noexcept;
  ~URL();

  // The text as given. It may carry a password: never log it, log Redacted().
  const std::string& Text() const noexcept { return text_; }
  // The text with every password hidden.
  const std::string& Redacted() const noexcept { return redacted_; }
  // Lower case; empty when the text has none.
  const std::string& Scheme() const noexcept { return scheme_; }
  // The authority without user information, port included, as written ("host:8080",
  // "[::1]:80"); empty without an authority.
  const std::string& Host() const noexcept { return host_; }
  // The host name as libcurl reads it, without port; an IPv6 literal keeps its brackets.
  const std::string& Hostname() const noexcept { return hostname_; }
  // Percent-decoded, without query and fragment; empty when the URL has no path ("http://h").
  const std::string& Path() const noexcept { return path_; }

  // Success for an http or https URL with a host; otherwise why no request can go there:
  // `unsupported protocol scheme "ftp"` or "http: no Host in request URL".
  Status Requestable() const;

  // libcurl's parse of a requestable URL, for CURLOPT_CURLU; null when not requestable.
  Curl_URL* CurlHandle() const noexcept { return handle_.get(); }

  // `text` (an error text, a label) with every occurrence of this URL's passwords hidden.
  std::string Redact(std::string_view text) const;

 private:
  struct HandleDeleter {
    void operator()(Curl_URL* handle) const noexcept;
  };
  URL() = default;
  friend Result<URL> ParseURL(std::string_view text);

  std::string text_;
  std::string redacted_;
  std::string scheme_;
  std::string host_;
  std::string hostname_;
  std::string path_;
  std::vector<std::string> secrets_;
  std::optional<Error> unrequestable_;
  std::unique_ptr<Curl_URL, HandleDeleter> handle_;
};

// Parses `text` as the URL of a request. Fails, with `parse "<redacted text>": <reason>`, on a
// control character, a malformed percent escape outside the query ("invalid URL escape
// \"%zz\""), or an authority that libcurl refuses (a port that is not a number, a character a
// host name cannot hold, ...). A text without scheme or host parses: the empty text, "host/path",
// "ftp://host/x" and "http:/path" are URLs to which no request can go (see URL::Requestable).
Result<URL> ParseURL(std::string_view text);

// `text` with every password it carries hidden; works on any text, also one that does not parse.
std::string RedactURL(std::string_view text);

// `text` (an error text, say) with every password of the URL `url` hidden.
std::string RedactPasswordOf(std::string_view url, std::string_view text);

// `text` with each valid percent escape decoded; malformed escapes stay as written.
std::string PercentDecode(std::string_view text);

namespace detail {

// The passwords to hide for a URL text, each as written and percent-decoded; empty ones left out.
std::vector<std::string> PasswordsOf(std::string_view text);

struct Redaction {
  std::string text;
  // Where the hidden parts stand in `text`: [begin, end) of each kRedactedPassword.
  std::vector<std::pair<std::size_t, std::size_t>> hidden;
};

// `text` with every occurrence of any of `secrets` replaced by kRedactedPassword, scanning from
// the left and preferring the longest secret at each position.
Redaction HideSecrets(std::string_view text, std::span<const std::string> secrets);

}  // namespace detail

}  // namespace korvane::http
