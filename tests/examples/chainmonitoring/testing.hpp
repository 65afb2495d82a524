#pragma once

#include <gtest/gtest.h>

namespace korvane::chainmonitoring::testing_example {

}  // namespace korvane::chainmonitoring::testing_example
