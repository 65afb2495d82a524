/*
 * Declares the outgoing datagram queue; DatagramQueue must be visible before this header is
 * included.
 */
#pragma once

namespace korvane::dhs::v1::request_example {

extern DatagramQueue outgoing;

}  // namespace korvane::dhs::v1::request_example
