#pragma once

// Start-up and shutdown of the service: everything in a fixed order on the calling thread, then
// a wait for SIGINT or SIGTERM, then an orderly stop.
// Thread-safety: called once, from main.

#include "common/error.hpp"

namespace korvane::app {

inline constexpr const char* kServiceName = "korvane";

// Version and BuildDate are fixed when the executable is built.
extern const char* const kVersion;
extern const char* const kBuildDate;

// Runs the service until a signal arrives. Returns an error when start-up fails; returns without
// error after an orderly shutdown and when the train type is not served.
Status StartupService();

}  // namespace korvane::app
