#pragma once

#include <optional>
#include <string>

namespace korvane::outbox::relay_example {

// The HTTP status of a PUT of `body`; none without a response.
std::optional<int> Send(std::string& body);
extern std::string document;

}  // namespace korvane::outbox::relay_example
