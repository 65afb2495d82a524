#include "logging/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "logging/detail/logger.hpp"

namespace korvane::logging {
namespace {

constexpr std::string_view kNames[] = {"panic", "fatal", "error", "warning",
                                       "info",  "debug", "trace"};

class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void write(std::string_view line) noexcept override {
    std::lock_guard lock(mu_);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::mutex mu_;
};

detail::Outputs initial_outputs(std::shared_ptr<Sink> stdout_sink,
                                std::shared_ptr<Sink> stderr_sink) {
  detail::Outputs o;
  o.stdout_sink = std::move(stdout_sink);
  o.stderr_sink = std::move(stderr_sink);
  o.own_output = o.stderr_sink;
  return o;
}

// Never destroyed, so that threads and static destructors may log until the process is gone.
struct State {
  std::atomic<int> level{static_cast<int>(Level::info)};
  std::atomic<std::shared_ptr<const detail::Outputs>> outputs{
      std::make_shared<const detail::Outputs>(
          initial_outputs(make_fd_sink(STDOUT_FILENO), make_fd_sink(STDERR_FILENO)))};
  std::mutex update_mu;
};

State& state() {
  static State* s = new State;
  return *s;
}

void dispatch(Level level, std::string_view message, const std::vector<Field>& fields,
              const std::source_location& location) {
  const std::shared_ptr<const detail::Outputs> out = state().outputs.load();
  const auto time = out->clock ? out->clock() : std::chrono::system_clock::now();
  const std::string func = detail::function_display_name(location.function_name());
  const std::string file = detail::file_display_name(location.file_name(), location.line());
  const detail::EntryView entry{level, message, fields, func, file, time};
  detail::LineCache cache(entry);
  if (out->own_output) out->own_output->write(cache.line(out->format));
  for (const auto& w : out->writers) {
    if (level <= w.max_level) w.writer->write(cache);
  }
}

}  // namespace

std::shared_ptr<Sink> make_fd_sink(int fd) { return std::make_shared<FdSink>(fd); }

std::optional<Level> parse_level(std::string_view text) noexcept {
  std::string lower;
  try {
    lower.reserve(text.size());
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  } catch (...) {
    return std::nullopt;
  }
  if (lower == "warn") return Level::warning;
  for (int i = 0; i <= static_cast<int>(Level::trace); ++i) {
    if (lower == kNames[i]) return static_cast<Level>(i);
  }
  return std::nullopt;
}

std::string_view level_name(Level level) noexcept {
  const auto i = static_cast<std::size_t>(level);
  return i < std::size(kNames) ? kNames[i] : std::string_view("unknown");
}

bool enabled(Level level) noexcept {
  return static_cast<int>(level) <= state().level.load(std::memory_order_relaxed);
}

void write(Level level, std::string message, std::vector<Field> fields,
           const std::source_location& location) noexcept {
  if (enabled(level)) {
    try {
      dispatch(level, message, fields, location);
    } catch (...) {
      // logging must never take the caller down
    }
  }
  if (level == Level::fatal) {
    std::fflush(nullptr);
    std::_Exit(1);  // like a process exit in mid-flight: no static destructors racing workers
  }
  if (level == Level::panic) std::abort();
}

namespace detail {

const std::string& LineCache::line(LineFormat format) {
  const auto i = static_cast<std::size_t>(format);
  if (!done_[i]) {
    lines_[i] = format_line(format, entry_);
    done_[i] = true;
  }
  return lines_[i];
}

void SinkWriter::write(LineCache& entry) noexcept {
  try {
    sink_->write(entry.line(format_));
  } catch (...) {
    // formatting ran out of memory: the entry is lost for this output
  }
}

std::shared_ptr<const Outputs> outputs() { return state().outputs.load(); }

void update_outputs(const std::function<void(Outputs&)>& change) {
  std::lock_guard lock(state().update_mu);
  auto next = std::make_shared<Outputs>(*state().outputs.load());
  change(*next);
  state().outputs.store(std::move(next));
}

void set_level(Level level) noexcept {
  state().level.store(static_cast<int>(level), std::memory_order_relaxed);
}

Level level() noexcept { return static_cast<Level>(state().level.load(std::memory_order_relaxed)); }

void reset_state() {
  update_outputs([](Outputs& o) {
    o = initial_outputs(make_fd_sink(STDOUT_FILENO), make_fd_sink(STDERR_FILENO));
  });
  set_level(Level::info);
}

}  // namespace detail
}  // namespace korvane::logging
