#pragma once

#include "logging/log.hpp"

namespace korvane::udp::address_example {}  // namespace korvane::udp::address_example
