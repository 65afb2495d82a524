#pragma once

// The endpoint URL as the status sender needs it: checked once, split into the parts a request
// needs, and shown in log lines without its password.
//
//   RedactURL("http://user:secret@host/status")   // "http://user:xxxxx@host/status"
//   auto url = ParseURL(endpoint);                 // fails on "http://host/%zz"
// Thread-safety: stateless; may be used from any thread.

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace korvane::devicestatus {

struct URL {
  std::string scheme;  // lower case; empty when the text has none
  std::string host;    // authority without user information, port included; may be empty
  std::string path;    // percent-decoded; empty when absent
};

// Parses an absolute or relative URL reference. Fails, with `parse "<redacted url>": <reason>`,
// on a control character, a malformed percent escape outside the query, a text starting with ":"
// (missing protocol scheme), a colon in the first segment of a relative path, user information
// with characters a URL cannot carry, a port that is not a number, or a character a host name
// cannot hold. The empty text and a text without scheme parse.
Result<URL> ParseURL(std::string_view text);

// The URL with the password of its user information replaced by "xxxxx"
// ("http://user:xxxxx@host/"); a URL without password is returned as written. Works on text
// that does not parse, too.
std::string RedactURL(std::string_view text);

// `text` (an error text, say) with every "user:password@" of `url` replaced by "user:xxxxx@".
std::string RedactPasswordOf(std::string_view url, std::string_view text);

}  // namespace korvane::devicestatus
