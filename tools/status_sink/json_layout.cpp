#include "tools/status_sink/json_layout.hpp"

#include <nlohmann/json.hpp>

namespace korvane::tools {
namespace {

constexpr int kMaxDepth = 256;

}  // namespace

std::optional<std::string> LayoutJSON(std::string_view text, int indent) {
  // Members keep the order they came in: a reader compares the print with what was sent.
  using JSON = nlohmann::ordered_json;
  bool too_deep = false;
  // A value nested too deep is dropped as soon as it is read, so the tree stays small while
  // the rest of the text is still checked; the text is refused afterwards.
  const JSON::parser_callback_t depth_guard = [&too_deep](int depth, nlohmann::json::parse_event_t,
                                                          JSON&) {
    if (depth > kMaxDepth) too_deep = true;
    return depth <= kMaxDepth;
  };
  JSON value = JSON::parse(text.begin(), text.end(), depth_guard, /*allow_exceptions=*/false);
  if (value.is_discarded() || too_deep) return std::nullopt;
  // Bytes that are not UTF-8 cannot have passed the parser; replace is only a safe default.
  return value.dump(indent > 0 ? indent : -1, ' ', /*ensure_ascii=*/false,
                    nlohmann::json::error_handler_t::replace);
}

}  // namespace korvane::tools
