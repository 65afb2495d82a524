/*
 * Pairs a small configuration with a Describe template that passes each visitor the key "port" and
 * a mutable reference to its field.
 */
#pragma once

#include <cstdint>

#include "logging/log.hpp"

namespace korvane::config::known_keys_example {

struct Config {
  std::int64_t port = 0;
};
template <typename V>
void Describe(V& v, Config& c) {
  v("port", c.port);
}
extern Tree tree;

}  // namespace korvane::config::known_keys_example
