/*
 * Declares a sender thread, the application configuration and a status queue, the pieces that
 * sender example code connects.
 */
#pragma once

#include "app/service_config.hpp"
#include "common/worker_thread.hpp"
#include "devicestatus/device_status.hpp"

namespace korvane::devicestatus::sender_http_example {

extern WorkerThread sender;
extern app::Config config;
extern DeviceStatusQueue queue;

}  // namespace korvane::devicestatus::sender_http_example
