#pragma once

// The text rules of the exposition: metric and label names as Prometheus allows them, label
// values and help texts as valid UTF-8, help texts escaped.
//
//   if (auto st = detail::CheckMetricName("udp_receive_count"); !st) return st;
//   std::string value = detail::ValidUTF8(raw);   // invalid bytes become U+FFFD
// Only the metrics library (and its tests) include this header.
// Thread-safety: pure functions.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace korvane::metrics::detail {

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUTF8(std::string_view text);

// Names as Prometheus allows them; errors name the offending name.
Status CheckMetricName(std::string_view name);
Status CheckLabelNames(std::string_view metric, const std::vector<std::string>& labels,
                       bool histogram);
// One label name as CheckLabelNames takes it (a letter or '_' first, not "__" first).
bool ValidLabelName(std::string_view name);

// A help text as the text format wants it: backslashes and line feeds escaped.
std::string EscapeHelp(std::string_view help);

}  // namespace korvane::metrics::detail
