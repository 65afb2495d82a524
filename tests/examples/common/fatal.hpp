/*
 * Declares a fatal-error reporter and an error that example code can hand to it.
 */
#pragma once

#include "common/error.hpp"

namespace korvane::fatal_example {

extern ReportFatal report_fatal;
extern Error resolution_error;

}  // namespace korvane::fatal_example
