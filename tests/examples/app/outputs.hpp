/*
 * Declares the configuration object that example code names; no storage is defined here.
 */
#pragma once

#include "app/service_config.hpp"

namespace korvane::app::outputs_example {

extern Config config;

}  // namespace korvane::app::outputs_example
