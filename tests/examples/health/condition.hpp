/*
 * Declares a health router that condition examples can register with, without constructing one
 * here.
 */
#pragma once

#include "health/router.hpp"

namespace korvane::health::condition_example {

extern Router router;

}  // namespace korvane::health::condition_example
