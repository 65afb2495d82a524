#pragma once

// Names the calling thread, as `top -H`, `ps -L`, perf and /proc/PID/task/*/comm show it, so that
// whoever profiles a unit can tell the service's workers apart. The kernel keeps 15 bytes; a longer
// name is cut there. Naming is best effort: a failure leaves the inherited name.
// Thread-safety: names only the calling thread.

#include <string_view>

namespace korvane {

void SetCurrentThreadName(std::string_view name) noexcept;

}  // namespace korvane
