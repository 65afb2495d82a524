/*
 * Resets the single metrics facade that recording code shares, for tests.
 */
#include "metrics/testing.hpp"

#include "metrics/detail/facade.hpp"

namespace korvane::metrics {

void ResetForTesting() { detail::MetricsInstance().Reset(); }

}  // namespace korvane::metrics
