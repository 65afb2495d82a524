/*
 * Starts a program with its output sent to files, follows it until it ends, and provides the file
 * and temporary directory helpers for that. The constructor forks and executes; after that, Reap
 * is the one place that collects the exit status, and status_ tells the other methods that the
 * child is gone. Both timed waits poll against a deadline adjusted by Scaled.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/time_scale.hpp"

namespace korvane::testsupport {

Process::Process(Options options) : options_(std::move(options)) {
  const auto out = options_.work_dir / "stdout.txt";
  const auto err = options_.work_dir / "stderr.txt";
  std::vector<std::string> env_strings;
  if (const char* path = std::getenv("PATH")) env_strings.push_back(std::string("PATH=") + path);
  for (const auto& [k, v] : options_.env) env_strings.push_back(k + "=" + v);

  // The argument and environment arrays are built before the fork, because a child forked from a
  // threaded process may only make async-signal-safe calls until execve.
  std::vector<char*> argv;
  argv.push_back(options_.program.data());
  for (auto& a : options_.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Pointers are taken only once env_strings is complete, since a growing vector moves its
  // strings.
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (!options_.stdout_fd) {
      ::dup2(out_fd, 1);
    } else if (*options_.stdout_fd >= 0) {
      ::dup2(*options_.stdout_fd, 1);
    } else {
      ::close(1);
    }
    ::dup2(err_fd, 2);
    ::dup2(null_fd, 0);
    for (const int fd : {out_fd, err_fd, null_fd}) {
      if (fd > 2) ::close(fd);  // only the three standard descriptors go to the program
    }
    // The signal mask survives fork and execve, so signals blocked in the test would stay blocked
    // in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(options_.program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

Process::~Process() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
}

void Process::Signal(int sig) {
  // Once reaped, the pid may belong to another process, so nothing is sent then.
  if (!status_) ::kill(pid_, sig);
}

// Returns true once the status is stored, without calling waitpid again. A non-blocking call gives
// false while the child runs.
bool Process::Reap(bool block) {
  if (status_) return true;
  int raw = 0;
  const pid_t r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  if (r != pid_) return false;
  if (WIFEXITED(raw)) {
    status_ = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    // A child killed by SIGKILL (9) gives 128 + 9 = 137.
    status_ = 128 + WTERMSIG(raw);
  }
  return true;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
  for (;;) {
    if (Output().find(text) != std::string::npos) return true;
    // The output is read again after the child ended, to catch text written between the first read
    // and its exit.
    if (Reap(false)) return Output().find(text) != std::string::npos;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Process::StdoutText() const { return ReadFile(options_.work_dir / "stdout.txt"); }
std::string Process::StderrText() const { return ReadFile(options_.work_dir / "stderr.txt"); }

std::filesystem::path BinaryPath(const std::string& name) {
  return std::filesystem::path(KORVANE_BINARY_DIR) / name;
}

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so templ then holds the real name.
  std::string templ = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored instead of thrown from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as empty, so output can be polled before the child has
// created its files.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace korvane::testsupport
