/*
 * Declares a counter family by reference, because a Prometheus registry keeps ownership of the
 * families it creates.
 */
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>

namespace korvane::metrics::detail::labelled_family_example {

extern prometheus::Family<prometheus::Counter>& family;

}  // namespace korvane::metrics::detail::labelled_family_example
