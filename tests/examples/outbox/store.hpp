/*
 * Declares a document and a Deliver that returns a bool, so examples can branch on its result.
 */
#pragma once

#include <chrono>
#include <string>

namespace korvane::outbox::store_example {

using std::chrono::steady_clock;
extern std::string document;
bool Deliver(const std::string& body);

}  // namespace korvane::outbox::store_example
