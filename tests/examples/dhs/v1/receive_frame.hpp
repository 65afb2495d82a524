#pragma once

namespace korvane::dhs::v1::receive_frame_example {

extern devicestatus::DeviceStatusQueue status_queue;

}  // namespace korvane::dhs::v1::receive_frame_example
