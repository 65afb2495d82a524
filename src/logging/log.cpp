// Minimal bootstrap implementation: text lines at info and above to standard error.
#include "logging/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace korvane::logging {
namespace {
std::atomic<int> overall_level{static_cast<int>(Level::info)};
std::mutex stderr_mu;
constexpr const char* kNames[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
}  // namespace

bool enabled(Level level) noexcept {
  return static_cast<int>(level) <= overall_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string message, std::vector<Field> fields,
           const std::source_location& location) {
  if (enabled(level)) {
    std::string line = fmt::format("level={} msg=\"{}\" func={} file={}:{}", kNames[static_cast<int>(level)],
                                   message, location.function_name(), location.file_name(),
                                   location.line());
    for (const auto& f : fields) line += fmt::format(" {}=\"{}\"", f.key, f.value);
    line += '\n';
    std::lock_guard lock(stderr_mu);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  if (level == Level::fatal) std::exit(1);
  if (level == Level::panic) std::abort();
}

}  // namespace korvane::logging
