// The korvane service: reports the train's energy-measurement unit to the on-board platform.

#include "app/startup.hpp"
#include "config/command_line.hpp"
#include "logging/log.hpp"
#include "metrics/http_client.hpp"

int main(int argc, char** argv) {
  korvane::config::SetCommandLine(argc, argv);
  // libcurl is set up once, before any thread exists.
  if (auto curl = korvane::metrics::InitHttpClients(); !curl) {
    korvane::logging::WithError(curl.error()).Fatal("failed to setup service");
  }
  if (auto status = korvane::app::StartupService(); !status) {
    korvane::logging::WithError(status.error()).Fatal("failed to setup service");
  }
  return 0;
}
