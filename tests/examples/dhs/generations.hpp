/*
 * Declares link setup, configuration sections, received bytes and a wall-clock handling time for
 * examples that span link generations.
 */
#pragma once

#include <chrono>

#include "common/datagram.hpp"
#include "dhs/generations.hpp"

namespace korvane::dhs::generations_example {

extern LinkSetup setup;
extern LinkSections config;
extern Bytes bytes;
extern std::chrono::system_clock::time_point handled_at;

}  // namespace korvane::dhs::generations_example
