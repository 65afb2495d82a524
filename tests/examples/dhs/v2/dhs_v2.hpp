#pragma once

#include <string>

#include "app/service_config.hpp"
#include "common/fatal.hpp"

namespace korvane::dhs::v2::dhs_v2_example {

extern app::Config config;
extern devicestatus::DeviceStatusQueue status_queue;
extern std::string rolling_stock_number;

}  // namespace korvane::dhs::v2::dhs_v2_example
