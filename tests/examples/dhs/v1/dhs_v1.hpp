/*
 * Declares settings, an output reference, a number kept as text and a fatal reporter for
 * first-generation link examples.
 */
#pragma once

#include <string>

#include "devicestatus/output.hpp"

namespace korvane::dhs::v1::dhs_v1_example {

extern V1Settings settings;
extern devicestatus::DocumentOutput& output;
extern std::string rolling_stock_number;
extern ReportFatal report_fatal;

}  // namespace korvane::dhs::v1::dhs_v1_example
