/*
 * The replaced operator new bumps one process-wide counter on each call, and a report divides the
 * counter's growth since a caller's snapshot by the iterations run.
 */
#include "allocation_count.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

namespace korvane::bench {

std::size_t Allocations() noexcept { return allocations.load(std::memory_order_relaxed); }

// Call it after the timed loop, when iterations() holds the final count: 300 allocations over 100
// iterations report 3.
void ReportAllocations(benchmark::State& state, std::size_t before, const char* name) {
  state.counters[name] = benchmark::Counter(static_cast<double>(Allocations() - before) /
                                            static_cast<double>(state.iterations()));
}

}  // namespace korvane::bench

// (GCC takes the malloc/free pairing of a replaced operator new for a mismatch.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for exhaustion here, so a zero-size new asks
  // for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
