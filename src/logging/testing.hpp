#pragma once

// Test hooks for the process-wide logger: capture what is logged, redirect the process streams,
// fix the clock, and put the logger back into its start-up state. They live in the library
// korvane::logging_testing, which test binaries link and the service never does.
//
//   logging::LogCapture logs;                       // every level, nothing reaches the terminal
//   auto server = http::StartServer(wg, "127.0.0.1", 0, handler);
//   (*server)->Shutdown();
//   EXPECT_TRUE(logs.Contains(logging::Level::kInfo, "http server stopped"));
// Thread-safety: the hooks must not run concurrently with InitLogger or with each other;
// MemorySink and LogCapture may be read while other threads log.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"
#include "logging/sink.hpp"

namespace korvane::logging {

// Start-up state: text lines at info and above to the real standard error, the system clock,
// the real standard output and error, no configured outputs.
void ResetForTesting();

// Standard output as the logger sees it; used by outputs registered after this call.
void SetStdoutForTesting(std::shared_ptr<Sink> sink);

// Standard error as the logger sees it; replaces the start-up output at once when the logger is
// not set up yet.
void SetStderrForTesting(std::shared_ptr<Sink> sink);

// The clock of entry timestamps and of log files registered after this call.
void SetClockForTesting(Clock clock);

// Keeps every line written to it.
class MemorySink final : public Sink {
 public:
  void Write(std::string_view line) noexcept override;
  std::vector<std::string> Lines() const;
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// While alive, the logger's only output: records each entry up to `level` (also the overall
// level). The logger is reset when the capture starts and when it ends.
class LogCapture {
 public:
  struct Record {
    Level level;
    std::string message;
    std::vector<Field> fields;
    std::string func;
    std::string file;
    // The value of the last field with this key.
    std::optional<std::string> FieldValue(std::string_view key) const;
  };

  explicit LogCapture(Level level = Level::kTrace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> Records() const;
  bool Contains(std::string_view message) const;
  // How many entries have this message.
  std::size_t Count(std::string_view message) const;
  bool Contains(Level level, std::string_view message) const;
  // Waits until an entry with this message has been logged, at most `timeout`.
  bool WaitFor(std::string_view message, std::chrono::milliseconds timeout) const;

  class Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace korvane::logging
