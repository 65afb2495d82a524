/*
 * Declares a Prometheus registry as an object, so family examples can register without creating
 * one.
 */
#pragma once

#include <prometheus/registry.h>

namespace korvane::metrics::detail::family_example {

extern prometheus::Registry registry;

}  // namespace korvane::metrics::detail::family_example
