#pragma once

// The state of the process-wide logger, shared by the set-up and test hooks.
// Thread-safety: outputs are published as immutable snapshots, so writers never lock them;
// changes are serialised by UpdateOutputs().

#include <functional>
#include <memory>
#include <vector>

#include "logging/detail/format.hpp"
#include "logging/log.hpp"
#include "logging/sink.hpp"

namespace korvane::logging::detail {

// Turns the cached line for a format into the text it needs, formatting it at most once.
class LineCache {
 public:
  explicit LineCache(const EntryView& entry) : entry_(entry) {}
  const std::string& Line(LineFormat format);
  const EntryView& View() const noexcept { return entry_; }

 private:
  const EntryView& entry_;
  std::string lines_[3];
  bool done_[3] = {false, false, false};
};

// One registered output with the entries it takes.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(LineCache& entry) noexcept = 0;
};

// Formats entries in one line format for one sink.
class SinkWriter final : public Writer {
 public:
  SinkWriter(LineFormat format, std::shared_ptr<Sink> sink)
      : format_(format), sink_(std::move(sink)) {}
  void Write(LineCache& entry) noexcept override;

 private:
  LineFormat format_;
  std::shared_ptr<Sink> sink_;
};

struct RegisteredWriter {
  Level max_level;  // takes every entry of this rank or a lower one
  std::shared_ptr<Writer> writer;
};

struct Outputs {
  std::shared_ptr<Sink> own_output;  // the logger's own output; none after set-up
  LineFormat format = LineFormat::kDefaultText;
  std::vector<RegisteredWriter> writers;
  Clock clock;  // empty: the system clock
  std::shared_ptr<Sink> stdout_sink;
  std::shared_ptr<Sink> stderr_sink;
};

std::shared_ptr<const Outputs> CurrentOutputs();
void UpdateOutputs(const std::function<void(Outputs&)>& change);

void SetLevel(Level level) noexcept;
Level CurrentLevel() noexcept;

// The logger as it is at process start: text lines at info and above to standard error.
void ResetState();

}  // namespace korvane::logging::detail
