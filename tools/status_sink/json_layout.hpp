#pragma once

// Lays a JSON text out anew: compact (no whitespace between tokens) or indented, one member or
// element per line, members in the order they came. The text is read by nlohmann-json, so a
// body that is not one JSON value gives nothing, and what is printed is its canonical form:
// strings with only the escapes JSON needs ("\u00e9" prints as "é"), numbers as nlohmann
// writes them ("-2.5e3" prints as "-2500.0").
//
//   LayoutJSON(R"({"a":[1,2]})", 2);  // "{\n  \"a\": [\n    1,\n    2\n  ]\n}"
// Thread-safety: a pure function.

#include <optional>
#include <string>
#include <string_view>

namespace korvane::tools {

// `indent` spaces per level; 0 gives the compact form. Nesting deeper than 256 levels is refused.
std::optional<std::string> LayoutJSON(std::string_view text, int indent);

}  // namespace korvane::tools
