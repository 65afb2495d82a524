/*
 * Declares a queue of strings, an item and a Send that reads the item by const reference.
 */
#pragma once

#include <string>

#include "common/bounded_queue.hpp"

namespace korvane::liveness_example {

extern BoundedQueue<std::string> queue;
extern std::string item;
void Send(const std::string& item);

}  // namespace korvane::liveness_example
