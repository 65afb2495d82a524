#pragma once

#include <cstdint>

namespace korvane::config::checks_example {

// The shape of a service's configuration that the example checks.
struct ServiceSection {
  std::int64_t port = 0;
};
struct ServiceConfig {
  ServiceSection service;
};
extern ServiceConfig cfg;

}  // namespace korvane::config::checks_example
