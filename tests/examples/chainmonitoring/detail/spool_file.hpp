/*
 * Declares spool example inputs; FileOps must already be declared when this header is included.
 */
#pragma once

#include <span>
#include <string>

namespace korvane::chainmonitoring::detail::spool_file_example {

extern FileOps ops;
extern std::span<const std::string> names;
extern std::string line;

}  // namespace korvane::chainmonitoring::detail::spool_file_example
