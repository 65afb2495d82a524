#pragma once

// Test hooks of the rolling-stock library, in the library korvane::rollingstock_testing, which
// test binaries link and the service never does.
// Thread-safety: not while other threads look variables up.

namespace korvane::rollingstock {

// Forgets every cached value; for tests that change the environment between cases.
void ResetCacheForTesting();

}  // namespace korvane::rollingstock
