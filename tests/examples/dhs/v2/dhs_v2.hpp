/*
 * Declares the application configuration, an output reference and a number kept as text for
 * second-generation link examples.
 */
#pragma once

#include <string>

#include "app/service_config.hpp"
#include "common/fatal.hpp"
#include "devicestatus/output.hpp"

namespace korvane::dhs::v2::dhs_v2_example {

extern app::Config config;
extern devicestatus::DocumentOutput& output;
extern std::string rolling_stock_number;

}  // namespace korvane::dhs::v2::dhs_v2_example
