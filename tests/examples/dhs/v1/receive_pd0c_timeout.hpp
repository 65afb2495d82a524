/*
 * Declares the status queue; its type must be declared before this header is included.
 */
#pragma once

namespace korvane::dhs::v1::receive_pd0c_timeout_example {

extern devicestatus::DeviceStatusQueue status_queue;

}  // namespace korvane::dhs::v1::receive_pd0c_timeout_example
