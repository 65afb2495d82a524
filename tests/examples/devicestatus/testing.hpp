/*
 * Declares the string that test examples compare against, alongside the GoogleTest macros they
 * use.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace korvane::devicestatus::testing_example {

extern std::string written;

}  // namespace korvane::devicestatus::testing_example
