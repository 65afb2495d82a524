/*
 * Declares two frame handlers and one timeout handler by reference, so watchdog examples do not
 * own them.
 */
#pragma once

#include "udp/udp_listener.hpp"

namespace korvane::dhs::v1::watchdogs_example {

extern FrameHandler& md0c_handler;
extern FrameHandler& pd0c_handler;
extern TimeoutHandler& offline_handler;

}  // namespace korvane::dhs::v1::watchdogs_example
