/*
 * Empties the shared cache under its lock, so the next lookup reads the environment again.
 */
#include "rollingstock/testing.hpp"

#include "rollingstock/detail/cache.hpp"

namespace korvane::rollingstock {

void ResetCacheForTesting() {
  detail::Cache& cache = detail::CacheInstance();
  std::lock_guard lock(cache.mu);
  cache.values.clear();
}

}  // namespace korvane::rollingstock
