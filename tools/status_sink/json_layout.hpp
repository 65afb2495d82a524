#pragma once

// Lays a JSON text out anew: compact (no whitespace between tokens) or indented, one member or
// element per line. Strings and numbers are copied as they stand; the text is checked against
// the JSON grammar on the way, so a body that is not one JSON value gives nothing.
//
//   layoutJSON(R"({"a":[1,2]})", 2)  ->  "{\n  \"a\": [\n    1,\n    2\n  ]\n}"
// Thread-safety: a pure function.

#include <optional>
#include <string>
#include <string_view>

namespace korvane::tools {

// `indent` spaces per level; 0 gives the compact form. Nesting deeper than 256 levels is refused.
std::optional<std::string> LayoutJson(std::string_view text, int indent);

}  // namespace korvane::tools
