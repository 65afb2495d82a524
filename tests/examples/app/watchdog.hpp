/*
 * Gives example code a worker thread to name without constructing or starting one here.
 */
#pragma once

#include "app/notify.hpp"
#include "common/liveness.hpp"
#include "common/worker_thread.hpp"

namespace korvane::app::watchdog_example {

extern WorkerThread thread;

}  // namespace korvane::app::watchdog_example
