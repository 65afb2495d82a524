/*
 * Carries a log entry from the call to its outputs and holds the one process-wide state they
 * share. Write() checks the overall level, then Dispatch() takes one snapshot of the outputs,
 * builds a view of the entry and hands it to the logger's own output and to each registered writer
 * whose level admits it. Changes to the outputs copy the current snapshot, edit the copy and
 * publish it, so an entry under way keeps the set it started with. Fatal and panic entries end the
 * process even when the level filters them out.
 */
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
#include "logging/detail/whole_line.hpp"

namespace korvane::logging {
namespace {

// Indexed by the numeric value of Level, so the order must match the enum.
constexpr std::string_view kNames[] = {"panic", "fatal", "error", "warning",
                                       "info",  "debug", "trace"};

// Borrows its descriptor and never closes it. The mutex also guards the writer's record of a cut
// line, which is kept per sink, not per descriptor.
class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(std::string_view line) noexcept override {
    try {
      std::lock_guard lock(mu_);
      // The standard streams are where failures would be told: a line they refuse is lost.
      writer_.Write(fd_, line).IgnoreError();
    } catch (...) {
    }
  }

 private:
  int fd_;
  std::mutex mu_;
  detail::WholeLineWriter writer_;
};

detail::Outputs InitialOutputs(std::shared_ptr<Sink> stdout_sink,
                               std::shared_ptr<Sink> stderr_sink) {
  detail::Outputs o;
  o.stdout_sink = std::move(stdout_sink);
  o.stderr_sink = std::move(stderr_sink);
  o.own_output = o.stderr_sink;
  return o;
}

// Never destroyed, so that threads and static destructors may log until the process is gone.
struct State {
  std::atomic<int> level{static_cast<int>(Level::kInfo)};
  std::atomic<std::shared_ptr<const detail::Outputs>> outputs{
      std::make_shared<const detail::Outputs>(
          InitialOutputs(NewFdSink(STDOUT_FILENO), NewFdSink(STDERR_FILENO)))};
  std::mutex update_mu;
};

State& Instance() {
  static State* s = new State;
  return *s;
}

void Dispatch(Level level, std::string_view message, const std::vector<Field>& fields,
              const std::source_location& location) {
  // Holding the snapshot keeps its sinks alive while another thread publishes a new one.
  const std::shared_ptr<const detail::Outputs> out = Instance().outputs.load();
  const auto time = out->clock ? out->clock() : std::chrono::system_clock::now();
  const std::string func = detail::FunctionDisplayName(location.function_name());
  const std::string file = detail::FileDisplayName(location.file_name(), location.line());
  // The view points into func, file, message and fields, so these must outlive the cache and every
  // write below.
  const detail::EntryView entry{level, message, fields, func, file, time};
  detail::LineCache cache(entry);
  if (out->own_output) out->own_output->Write(cache.Line(out->format));
  for (const auto& w : out->writers) {
    // A writer at error (2) takes panic, fatal and error, but not warning (3).
    if (level <= w.max_level) w.writer->Write(cache);
  }
}

}  // namespace

std::shared_ptr<Sink> NewFdSink(int fd) { return std::make_shared<FdSink>(fd); }

std::optional<Level> ParseLevel(std::string_view text) noexcept {
  std::string lower;
  try {
    lower.reserve(text.size());
    // The cast matters: std::tolower is undefined for negative char values.
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  } catch (...) {
    return std::nullopt;
  }
  if (lower == "warn") return Level::kWarning;
  for (int i = 0; i <= static_cast<int>(Level::kTrace); ++i) {
    if (lower == kNames[i]) return static_cast<Level>(i);
  }
  return std::nullopt;
}

std::string_view LevelName(Level level) noexcept {
  // A negative value wraps to a huge index and so also yields "unknown".
  const auto i = static_cast<std::size_t>(level);
  return i < std::size(kNames) ? kNames[i] : std::string_view("unknown");
}

bool Enabled(Level level) noexcept {
  // Relaxed order suffices, as the level guards no other data.
  return static_cast<int>(level) <= Instance().level.load(std::memory_order_relaxed);
}

void Write(Level level, std::string message, std::vector<Field> fields,
           const std::source_location& location) noexcept {
  if (Enabled(level)) {
    try {
      Dispatch(level, message, fields, location);
    } catch (...) {
      // logging must never take the caller down
    }
  }
  if (level == Level::kFatal) {
    // _Exit need not flush stdio buffers, so pending output is pushed out first.
    std::fflush(nullptr);
    std::_Exit(1);  // like a process exit in mid-flight: no static destructors racing workers
  }
  if (level == Level::kPanic) std::abort();
}

void WriteFatal(std::string message, std::vector<Field> fields,
                const std::source_location& location) noexcept {
  Write(Level::kFatal, std::move(message), std::move(fields), location);
  std::_Exit(1);  // not reached: Write has ended the process
}

namespace detail {

const std::string& LineCache::Line(LineFormat format) {
  const auto i = static_cast<std::size_t>(format);
  if (!done_[i]) {
    lines_[i] = FormatLine(format, entry_);
    // Set only after formatting succeeds, so a throw leaves the slot to be tried again by the next
    // writer.
    done_[i] = true;
  }
  return lines_[i];
}

void SinkWriter::Write(LineCache& entry) noexcept {
  try {
    sink_->Write(entry.Line(format_));
  } catch (...) {
    // formatting ran out of memory: the entry is lost for this output
  }
}

std::shared_ptr<const Outputs> CurrentOutputs() { return Instance().outputs.load(); }

// The change runs under the update lock and must not call UpdateOutputs() itself. If it throws,
// nothing is published. The copy is shallow: sinks and writers are shared with the old snapshot.
void UpdateOutputs(const std::function<void(Outputs&)>& change) {
  std::lock_guard lock(Instance().update_mu);
  auto next = std::make_shared<Outputs>(*Instance().outputs.load());
  change(*next);
  Instance().outputs.store(std::move(next));
}

void SetLevel(Level level) noexcept {
  Instance().level.store(static_cast<int>(level), std::memory_order_relaxed);
}

Level CurrentLevel() noexcept {
  return static_cast<Level>(Instance().level.load(std::memory_order_relaxed));
}

void ResetState() {
  UpdateOutputs(
      [](Outputs& o) { o = InitialOutputs(NewFdSink(STDOUT_FILENO), NewFdSink(STDERR_FILENO)); });
  SetLevel(Level::kInfo);
}

}  // namespace detail
}  // namespace korvane::logging
