#pragma once

// Waits for events get longer bounds where everything runs slower, as under qemu-user emulation
// of another architecture (scripts/test-cross sets KORVANE_TEST_TIME_SCALE). Only the bound of a
// wait grows: a test that passes waits no longer than before, one that fails says so later.

#include <chrono>
#include <cstdlib>

namespace korvane::testsupport {

// KORVANE_TEST_TIME_SCALE as a factor of at least 1 (1 when unset or not a number).
inline double TimeScale() {
  static const double kScale = [] {
    const char* text = std::getenv("KORVANE_TEST_TIME_SCALE");
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    return end != text && v > 1.0 && v <= 100.0 ? v : 1.0;
  }();
  return kScale;
}

// `timeout` stretched by TimeScale().
inline std::chrono::milliseconds Scaled(std::chrono::milliseconds timeout) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      static_cast<double>(timeout.count()) * TimeScale()));
}

}  // namespace korvane::testsupport
