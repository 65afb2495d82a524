#pragma once

// Runs the bench tools as the tests' child processes and reads what they print.

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace korvane::testsupport {

using namespace std::chrono_literals;

struct ToolRun {
  TempDir dir;
  std::unique_ptr<Process> process;

  ToolRun(const char* binary, std::vector<std::string> args)
      : process(
            std::make_unique<Process>(Process::Options{binary, std::move(args), {}, dir.Path()})) {}

  Process& operator*() { return *process; }
  Process* operator->() { return process.get(); }

  // The port after `prefix` ("... on 127.0.0.1:") once the tool has printed it; 0 if it did not.
  int PortAfter(const std::string& prefix) {
    if (!process->WaitForOutput(prefix, 10s)) return 0;
    const std::string out = process->Output();
    const auto at = out.find(prefix) + prefix.size();
    int port = 0;
    std::from_chars(out.data() + at, out.data() + out.size(), port);
    return port;
  }
};

}  // namespace korvane::testsupport
