/*
 * Declares an unprocessed name as a view, so the underlying characters must outlive its use.
 */
#pragma once

#include <string_view>

namespace korvane::metrics::detail::names_example {

extern std::string_view raw;

}  // namespace korvane::metrics::detail::names_example
