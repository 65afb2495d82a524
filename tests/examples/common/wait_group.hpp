#pragma once

#include <chrono>

#include "dhs/v1/request.hpp"

namespace korvane::wait_group_example {

using dhs::v1::WatchdogRequestSender;
extern dhs::v1::RequestHandler* requests;
extern std::chrono::seconds interval;

}  // namespace korvane::wait_group_example
