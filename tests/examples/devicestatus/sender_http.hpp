#pragma once

#include <stop_token>

#include "app/service_config.hpp"

namespace korvane::devicestatus::sender_http_example {

extern std::stop_source stop;
extern app::Config config;
extern DeviceStatusQueue queue;

}  // namespace korvane::devicestatus::sender_http_example
