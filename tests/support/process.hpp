#pragma once

// Runs a real executable for integration tests: chosen arguments and environment, standard output
// and error captured in files, waits for log text with a deadline, signals, exit status.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback.hpp"

namespace korvane::testsupport {

class Process {
 public:
  struct Options {
    std::string program;
    std::vector<std::string> args;
    // The child's whole environment (nothing is inherited but PATH).
    std::map<std::string, std::string> env;
    std::filesystem::path work_dir;  // where stdout.txt and stderr.txt go
    // Standard output of the child: stdout.txt when unset, else this descriptor; -1 starts the
    // child with descriptor 1 closed.
    std::optional<int> stdout_fd{};
  };

  explicit Process(Options options);
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Sends `signal` to the child.
  void Signal(int signal);

  // Waits for the child to end; its exit status, or nothing when it did not end in time
  // (a child killed by a signal gives 128 + signal).
  std::optional<int> Wait(std::chrono::milliseconds timeout);

  // Waits until `text` appears in standard output or error; false on timeout or early exit.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);

  std::string StdoutText() const;
  std::string StderrText() const;
  std::string Output() const { return StdoutText() + StderrText(); }

  pid_t Pid() const { return pid_; }

 private:
  bool Reap(bool block);
  Options options_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The path of a built executable, from the CMake-provided directory.
std::filesystem::path BinaryPath(const std::string& name);

// A fresh temporary directory removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace korvane::testsupport
