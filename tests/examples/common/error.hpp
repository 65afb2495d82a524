#pragma once

#include "rollingstock/rollingstock.hpp"

namespace korvane::error_example {

using rollingstock::kErrNotFound;

}  // namespace korvane::error_example
