/*
 * Defines a one-field configuration whose port is zero until something assigns it.
 */
#pragma once

#include <cstdint>

namespace korvane::config::detail::codec_example {

struct ServiceConfig {
  std::int64_t port = 0;
};

}  // namespace korvane::config::detail::codec_example
