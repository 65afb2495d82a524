#pragma once

// Test hooks for chain monitoring's process-wide state. Linked into test binaries only
// (korvane::chainmonitoring_testing); the service never calls them.
//
//   class SpoolTest : public ::testing::Test {
//     void SetUp() override { chainmonitoring::ResetForTesting(); }
//   };
// Thread-safety: call while no other thread counts or flushes.

namespace korvane::chainmonitoring {

// Asks a running flush worker to end, then empties the store, unconfigures the spooler and puts
// the system clock back. Handles made earlier look their metric up again at their next event.
void ResetForTesting();

}  // namespace korvane::chainmonitoring
