#pragma once

// Runs a real executable for integration tests: chosen arguments and environment, standard output
// and error captured in files, waits for log text with a deadline, signals, exit status.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace korvane::testsupport {

class Process {
 public:
  struct Options {
    std::string program;
    std::vector<std::string> args;
    // The child's whole environment (nothing is inherited but PATH).
    std::map<std::string, std::string> env;
    std::filesystem::path work_dir;  // where stdout.txt and stderr.txt go
  };

  explicit Process(Options options);
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Sends `signal` to the child.
  void signal(int signal);

  // Waits for the child to end; its exit status, or nothing when it did not end in time
  // (a child killed by a signal gives 128 + signal).
  std::optional<int> wait(std::chrono::milliseconds timeout);

  // Waits until `text` appears in standard output or error; false on timeout or early exit.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);

  std::string stdout_text() const;
  std::string stderr_text() const;
  std::string output() const { return stdout_text() + stderr_text(); }

  pid_t pid() const { return pid_; }

 private:
  bool reap(bool block);
  Options options_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A free local TCP or UDP port (bound to port 0 and released again).
int free_port(bool udp = false);

// The path of a built executable, from the CMake-provided directory.
std::filesystem::path binary_path(const std::string& name);

// A fresh temporary directory removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace korvane::testsupport
