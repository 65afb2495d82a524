/*
 * Declares two strings and a Send that takes its body by const reference, without modifying it.
 */
#pragma once

#include <string>

namespace korvane::bounded_queue_example {

extern std::string buffer;
extern std::string body;
void Send(const std::string& body);

}  // namespace korvane::bounded_queue_example
