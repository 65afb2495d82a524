/*
 * Declares a stop source, configuration, build information and an address; the source can issue
 * tokens and request the stop.
 */
#pragma once

#include <stop_token>
#include <string>

#include "app/service_config.hpp"
#include "logging/log.hpp"

namespace korvane::metrics::metrics_example {

extern std::stop_source stop;
extern app::Config config;
extern BuildInfoConfig build_info;
extern std::string addr;

}  // namespace korvane::metrics::metrics_example
