// The korvane service: reports the train's energy-measurement unit to the on-board platform.

#include "app/startup.hpp"
#include "config/command_line.hpp"
#include "logging/log.hpp"

int main(int argc, char** argv) {
  korvane::config::set_command_line(argc, argv);
  if (auto status = korvane::app::startupService(); !status) {
    korvane::logging::with_error(status.error()).fatal("failed to setup service");
  }
  return 0;
}
