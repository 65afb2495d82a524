#pragma once

// The probe handlers behind /livez, /readyz and /infoz.

#include <string>

#include "health/condition.hpp"
#include "http/message.hpp"

namespace korvane::health::detail {

http::Response liveness(http::Request& req);
http::Response readiness(http::Request& req);
http::Response info(const std::string& service_name, http::Request& req);

// The compact JSON body of /infoz.
std::string encode_info(const std::string& service_name, const ReadinessConditions& conditions);

}  // namespace korvane::health::detail
