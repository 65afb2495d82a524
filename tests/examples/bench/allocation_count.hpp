/*
 * Supplies a benchmark state and a header record, and makes Encode callable without its namespace.
 */
#pragma once

#include <benchmark/benchmark.h>

#include "dhs/v2/records.hpp"

namespace korvane::bench::allocation_count_example {

using dhs::v2::Encode;
extern benchmark::State& state;
extern dhs::v2::FDUHeader record;

}  // namespace korvane::bench::allocation_count_example
