#pragma once

#include "udp/udp_listener.hpp"

namespace korvane::dhs::v2::trdp_receiver_example {

extern devicestatus::DeviceStatusQueue outgoing;

}  // namespace korvane::dhs::v2::trdp_receiver_example
