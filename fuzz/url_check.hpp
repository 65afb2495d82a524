#pragma once

// The property the URL fuzzer and the URL unit tests check on any endpoint text: nothing the
// service derives from it (the redacted text, the labels, the error texts) shows in clear a
// password that libcurl reads from the text, as written or percent-decoded; and a URL the
// service would request is the URL libcurl reads.
//
// The oracle is libcurl's own parser, asked directly with the flags libcurl parses CURLOPT_URL
// with and with the flags of the service's requests.

#include <curl/curl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/url.hpp"

namespace korvane::urlcheck {

// What libcurl reads as the password of `text`, as written and as libcurl decodes it.
inline std::vector<std::string> CurlPasswords(std::string_view text) {
  std::vector<std::string> out;
  if (text.find('\0') != std::string_view::npos) return out;  // libcurl takes C strings
  const std::string copy(text);
  for (const unsigned int flags :
       {static_cast<unsigned int>(CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME),
        static_cast<unsigned int>(CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS)}) {
    CURLU* handle = curl_url();
    if (handle == nullptr) continue;
    if (curl_url_set(handle, CURLUPART_URL, copy.c_str(), flags) == CURLUE_OK) {
      for (const unsigned int get : {0u, static_cast<unsigned int>(CURLU_URLDECODE)}) {
        char* value = nullptr;
        if (curl_url_get(handle, CURLUPART_PASSWORD, &value, get) == CURLUE_OK && value) {
          if (*value != '\0') out.emplace_back(value);
          curl_free(value);
        }
      }
    }
    curl_url_cleanup(handle);
  }
  return out;
}

// A finding: `what` shows `secret` in clear.
inline std::string Finding(std::string_view what, std::string_view shown, std::string_view secret) {
  std::string out(what);
  out += " shows the password \"";
  out += secret;
  out += "\": ";
  out += shown;
  return out;
}

// Whether `redaction` shows `secret` somewhere outside the parts it hid.
inline bool ShowsInClear(const http::detail::Redaction& redaction, std::string_view secret) {
  const std::string& text = redaction.text;
  for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 1)) {
    const auto end = pos + secret.size();
    const bool overlaps_hidden =
        std::any_of(redaction.hidden.begin(), redaction.hidden.end(),
                    [&](const auto& span) { return span.first < end && pos < span.second; });
    if (!overlaps_hidden) return true;
  }
  return false;
}

// Plain text (an error text) shows `secret` when it contains it outside every "xxxxx".
inline bool TextShows(std::string_view text, std::string_view secret) {
  http::detail::Redaction as_redacted{std::string(text), {}};
  for (auto pos = text.find(http::kRedactedPassword); pos != std::string_view::npos;
       pos = text.find(http::kRedactedPassword, pos + 1)) {
    as_redacted.hidden.emplace_back(pos, pos + http::kRedactedPassword.size());
  }
  return ShowsInClear(as_redacted, secret);
}

// The first finding for `text`, or nothing when it holds.
inline std::optional<std::string> CheckEndpoint(std::string_view text) {
  const std::vector<std::string> secrets = CurlPasswords(text);
  const std::vector<std::string> hidden = http::detail::PasswordsOf(text);

  const auto redaction = http::detail::HideSecrets(text, hidden);
  if (redaction.text != http::RedactURL(text)) return "RedactURL differs from HideSecrets";
  for (const auto& secret : secrets) {
    if (ShowsInClear(redaction, secret)) return Finding("RedactURL", redaction.text, secret);
  }

  auto url = http::ParseURL(text);
  if (!url) {
    for (const auto& secret : secrets) {
      if (TextShows(url.error().Text(), secret)) {
        return Finding("the parse error", url.error().Text(), secret);
      }
    }
    return std::nullopt;
  }
  if (url->Redacted() != redaction.text) return "URL::Redacted differs from RedactURL";
  for (const std::string* label : {&url->Path(), &url->Host()}) {
    const auto shown = http::detail::HideSecrets(*label, hidden);
    if (shown.text != url->Redact(*label)) return "URL::Redact differs from HideSecrets";
    for (const auto& secret : secrets) {
      if (ShowsInClear(shown, secret)) return Finding("a label", shown.text, secret);
    }
  }
  if (auto requestable = url->Requestable(); !requestable) {
    if (url->CurlHandle() != nullptr) return "an unrequestable URL keeps a libcurl handle";
    for (const auto& secret : secrets) {
      if (TextShows(requestable.error().Text(), secret)) {
        return Finding("the request error", requestable.error().Text(), secret);
      }
    }
    return std::nullopt;
  }
  // A URL the service requests is read by libcurl as the service read it.
  if (url->CurlHandle() == nullptr) return "a requestable URL without libcurl handle";
  if (url->Scheme() != "http" && url->Scheme() != "https") return "requestable without http";
  char* host = nullptr;
  if (curl_url_get(url->CurlHandle(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
    return "the libcurl handle has no host";
  }
  const bool same_host = url->Hostname() == host && !url->Hostname().empty();
  curl_free(host);
  if (!same_host) return "Hostname differs from libcurl's host";
  return std::nullopt;
}

}  // namespace korvane::urlcheck
