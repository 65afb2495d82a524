/*
 * Declares the document output by reference, leaving its concrete type and owner elsewhere.
 */
#pragma once

#include "devicestatus/output.hpp"

namespace korvane::dhs::v1::receive_frame_example {

extern devicestatus::DocumentOutput& output;

}  // namespace korvane::dhs::v1::receive_frame_example
