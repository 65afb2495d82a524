#pragma once

// Starts the korvane binary with a configuration written into a temporary directory.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "support/process.hpp"

namespace korvane::testsupport {

using namespace std::chrono_literals;

// A first-generation unit whose configuration is complete and uses free local ports.
struct ServiceSetup {
  TempDir dir;
  int service_port = FreePort();
  int prometheus_port = FreePort();
  int coce_port = FreePort(true);
  int trdp_port = FreePort(true);
  int dhs_port = FreePort(true);
  std::map<std::string, std::string> env{
      {"KAVU_RSU_NR", "94-85-0501-001"},
      {"KAVU_RSU_TYPE", "zeph"},
      {"KAVU_RSU_ZRT_TYPE", "zeph23m"},
  };

  std::filesystem::path SpoolDir() const { return dir.Path() / "spool"; }
  std::filesystem::path ConfigPath() const { return dir.Path() / "korvane.yml"; }

  // The YAML of a complete configuration. Tests change a key of it through a KORVANE__ variable:
  // a key written twice in a YAML mapping does not override the first.
  std::string DefaultConfig() const {
    return "logging:\n"
           "  stdout_level: debug\n"
           "service:\n"
           "  port: " +
           std::to_string(service_port) +
           "\n"
           "chainmonitoring:\n"
           "  service: korvane\n"
           "  spool_directory: " +
           SpoolDir().string() +
           "\n"
           "  flush_interval: 1s\n"
           "metrics:\n"
           "  chainmonitoring: true\n"
           "  prometheus:\n"
           "    enabled: true\n"
           "    port: " +
           std::to_string(prometheus_port) +
           "\n"
           "dhs:\n"
           "  address: 127.0.0.1\n"
           "  port: " +
           std::to_string(dhs_port) +
           "\n"
           "  timeout_in_seconds: 10\n"
           "  request_interval_in_seconds: 5\n"
           "out_endpoint: http://127.0.0.1:1/status\n"
           "dhs_trdp:\n"
           "  port: " +
           std::to_string(trdp_port) +
           "\n"
           "coce:\n"
           "  port: " +
           std::to_string(coce_port) + "\n";
  }

  void WriteConfig(const std::string& yaml) const {
    std::filesystem::create_directories(SpoolDir());
    WriteFile(ConfigPath(), yaml);
  }

  std::unique_ptr<Process> Start(std::vector<std::string> args = {}) const {
    if (args.empty()) args = {"-config", ConfigPath().string()};
    return std::make_unique<Process>(
        Process::Options{BinaryPath("korvane").string(), std::move(args), env, dir.Path()});
  }
};

}  // namespace korvane::testsupport
