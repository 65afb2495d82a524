#pragma once

// The parts of a request URL that the metrics record.
// Thread-safety: stateless; may be used from any thread.

#include <string>
#include <string_view>

namespace korvane::metrics::detail {

struct URLParts {
  std::string host;      // authority without user information, port included, as written
  std::string hostname;  // host without port; an IPv6 literal keeps its brackets
  std::string path;      // percent-decoded, without query and fragment; empty when absent
};

// Splits "scheme://[user@]host[:port][/path][?query][#fragment]"; never fails. A malformed
// percent escape is kept as written.
URLParts ParseURL(std::string_view url);

}  // namespace korvane::metrics::detail
