#pragma once

// Heap allocations counted by the benchmark programs: allocation_count.cpp replaces the global
// operator new, so a benchmark can report what each item costs beyond its reused buffers.
//
//   const std::size_t before = bench::Allocations();
//   for (auto _ : state) benchmark::DoNotOptimize(Encode(record));
//   bench::ReportAllocations(state, before, "allocs_per_op");
// Thread-safety: both may be called from any thread.

#include <benchmark/benchmark.h>

#include <cstddef>

namespace korvane::bench {

// Calls of operator new since the program started.
std::size_t Allocations() noexcept;

// Sets the counter `name` of `state` to the allocations since `before` per iteration of this
// state (in a benchmark on several threads, every thread's allocations count).
void ReportAllocations(benchmark::State& state, std::size_t before, const char* name);

}  // namespace korvane::bench
