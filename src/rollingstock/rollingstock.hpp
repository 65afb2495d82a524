#pragma once

// The rolling-stock identity that the on-board platform hands to every service through the
// environment. Each variable is read once while set and then served from a cache.
// Thread-safety: all functions may be called from any thread; lookups share one lock.

#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"

namespace korvane::rollingstock {

// The error for a variable that is not set; callers test for it with Error::Is.
extern const Error kErrNotFound;

// KAVU_RSU_NR, unchanged.
Result<std::string> GetRollingStockNumber();
// KAVU_RSU_TYPE, upper-cased.
Result<std::string> GetRollingStockRSUType();
// KAVU_RSU_ZRT_TYPE, upper-cased.
Result<std::string> GetRollingStockRSUZRTType();
// KAVU_RSU_SUB_TYPE, upper-cased.
Result<std::string> GetRollingStockRSUSubType();

// The cached lookup the four rest on: (value, set). A set but empty variable counts as set.
std::pair<std::string, bool> LookupEnv(std::string_view key);

// Upper-cases every letter (UTF-8 aware for the Latin, Greek and Cyrillic blocks), leaving the
// rest alone.
std::string ToUpper(std::string_view text);

}  // namespace korvane::rollingstock
