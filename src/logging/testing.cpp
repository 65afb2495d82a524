/*
 * Hooks for tests that replace parts of the logger's shared state, and a capture that stands in
 * for its outputs. The setters change that state through UpdateOutputs. LogCapture resets the
 * logger, registers its Store as a writer and reads back what the Store recorded. Logging threads
 * and the reading test meet only at the Store's mutex, and each new record wakes the threads
 * blocked in WaitFor.
 */
#include "logging/testing.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "logging/detail/logger.hpp"

namespace korvane::logging {

void ResetForTesting() { detail::ResetState(); }

void SetStdoutForTesting(std::shared_ptr<Sink> sink) {
  detail::UpdateOutputs([&](detail::Outputs& o) { o.stdout_sink = std::move(sink); });
}

void SetStderrForTesting(std::shared_ptr<Sink> sink) {
  detail::UpdateOutputs([&](detail::Outputs& o) {
    // Compared before stderr_sink is overwritten, since the old pointer tells whether own output
    // still goes to standard error. The sink is copied here and moved only on the next line.
    if (o.own_output == o.stderr_sink) o.own_output = sink;
    o.stderr_sink = std::move(sink);
  });
}

void SetClockForTesting(Clock clock) {
  detail::UpdateOutputs([&](detail::Outputs& o) { o.clock = std::move(clock); });
}

void MemorySink::Write(std::string_view line) noexcept {
  try {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  } catch (...) {
    // out of memory in a test: the line is lost
  }
}

std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::string MemorySink::Text() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (const auto& l : lines_) out += l;
  return out;
}

class LogCapture::Store final : public detail::Writer {
 public:
  void Write(detail::LineCache& cache) noexcept override {
    try {
      const detail::EntryView& e = cache.View();
      // The record owns copies of the entry's text and fields, and is built before the lock is
      // taken so that readers wait only for the push.
      Record r{e.level,
               std::string(e.message),
               {e.fields.begin(), e.fields.end()},
               std::string(e.func),
               std::string(e.file)};
      std::lock_guard lock(mu);
      records.push_back(std::move(r));
      cv.notify_all();
    } catch (...) {
      // out of memory in a test: the entry is lost
    }
  }

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<Record> records;
};

std::optional<std::string> LogCapture::Record::FieldValue(std::string_view key) const {
  // Searched from the back so that a repeated key gives its last value: with a=1 and then a=2, "a"
  // yields "2".
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    if (it->key == key) return it->value;
  }
  return std::nullopt;
}

LogCapture::LogCapture(Level level) : store_(std::make_shared<Store>()) {
  // The reset also undoes sinks and a clock set earlier, so a test that needs them sets them after
  // creating the capture.
  detail::ResetState();
  detail::UpdateOutputs([&](detail::Outputs& o) {
    // Without its own output the logger hands entries to the Store alone.
    o.own_output = nullptr;
    o.writers.push_back({level, store_});
  });
  detail::SetLevel(level);
}

LogCapture::~LogCapture() { detail::ResetState(); }

std::vector<LogCapture::Record> LogCapture::Records() const {
  std::lock_guard lock(store_->mu);
  return store_->records;
}

bool LogCapture::Contains(std::string_view message) const {
  std::lock_guard lock(store_->mu);
  return std::any_of(store_->records.begin(), store_->records.end(),
                     [&](const Record& r) { return r.message == message; });
}

std::size_t LogCapture::Count(std::string_view message) const {
  std::lock_guard lock(store_->mu);
  return static_cast<std::size_t>(
      std::count_if(store_->records.begin(), store_->records.end(),
                    [&](const Record& r) { return r.message == message; }));
}

bool LogCapture::Contains(Level level, std::string_view message) const {
  std::lock_guard lock(store_->mu);
  return std::any_of(store_->records.begin(), store_->records.end(),
                     [&](const Record& r) { return r.level == level && r.message == message; });
}

bool LogCapture::WaitFor(std::string_view message, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(store_->mu);
  // The condition is tested before the first wait, so an entry logged before the call returns true
  // at once. On timeout the result is one last test of the records.
  return store_->cv.wait_for(lock, timeout, [&] {
    return std::any_of(store_->records.begin(), store_->records.end(),
                       [&](const Record& r) { return r.message == message; });
  });
}

}  // namespace korvane::logging
