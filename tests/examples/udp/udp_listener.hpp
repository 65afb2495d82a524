#pragma once

namespace korvane::udp::udp_listener_example {

extern DatagramReceiver& receiver;

}  // namespace korvane::udp::udp_listener_example
