#pragma once

// The probe handlers behind /livez, /readyz and /infoz.

#include <optional>
#include <string>

#include "health/condition.hpp"
#include "http/message.hpp"

namespace korvane::health::detail {

http::Response liveness(http::Request& req);
http::Response readiness(http::Request& req);
http::Response info(const std::string& service_name, http::Request& req);

// The compact JSON body of /infoz; none when a text is not valid UTF-8.
std::optional<std::string> encode_info(const std::string& service_name,
                                       const ReadinessConditions& conditions);

}  // namespace korvane::health::detail
