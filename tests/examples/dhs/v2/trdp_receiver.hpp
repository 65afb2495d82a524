/*
 * Declares the outgoing document output by reference, so receiver examples do not own it.
 */
#pragma once

#include "devicestatus/output.hpp"
#include "udp/udp_listener.hpp"

namespace korvane::dhs::v2::trdp_receiver_example {

extern devicestatus::DocumentOutput& outgoing;

}  // namespace korvane::dhs::v2::trdp_receiver_example
