/*
 * Declares the written text and a timestamp string as separate values for first-generation test
 * examples.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dhs/v1/frames.hpp"

namespace korvane::dhs::v1::testing_example {

extern std::string written;
extern std::string ts;

}  // namespace korvane::dhs::v1::testing_example
