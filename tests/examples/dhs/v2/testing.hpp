/*
 * Declares a receiver and the written text, and shortens DeviceStatus to an unqualified name for
 * test examples.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dhs/v2/trdp_receiver.hpp"

namespace korvane::dhs::v2::testing_example {

using devicestatus::DeviceStatus;
extern TRDPReceiver receiver;
extern std::string written;

}  // namespace korvane::dhs::v2::testing_example
