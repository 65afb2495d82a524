/*
 * Declares one admission object that example code can share between the sessions it creates.
 */
#pragma once

#include "http/detail/admission.hpp"
#include "http/detail/session.hpp"

namespace korvane::http::detail::admission_example {

extern Admission connections;

}  // namespace korvane::http::detail::admission_example
