/*
 * Declares the whole application configuration, from which logging examples can take their
 * settings.
 */
#pragma once

#include "app/service_config.hpp"

namespace korvane::logging::config_example {

extern app::Config config;

}  // namespace korvane::logging::config_example
