#pragma once

// Heap allocations counted by the benchmark programs: allocation_count.cpp replaces the global
// operator new, so a benchmark can report what each item costs beyond its reused buffers.
//
//   const std::size_t before = bench::Allocations();
//   for (auto _ : state) ...;
//   state.counters["allocs"] = double(bench::Allocations() - before) / state.iterations();
// Thread-safety: Allocations may be called from any thread.

#include <cstddef>

namespace korvane::bench {

// Calls of operator new since the program started.
std::size_t Allocations() noexcept;

}  // namespace korvane::bench
