/*
 * Declares a worker and a callable body whose stop token lets it notice a stop request.
 */
#pragma once

#include <functional>
#include <stop_token>

#include "common/worker_thread.hpp"

namespace korvane::wait_group_example {

extern WorkerThread worker;
extern std::function<void(std::stop_token)> body;

}  // namespace korvane::wait_group_example
