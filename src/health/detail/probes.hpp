#pragma once

// The probe handlers behind /livez, /readyz and /infoz.

#include <string>

#include "health/condition.hpp"
#include "http/message.hpp"

namespace korvane::health::detail {

http::Response Liveness(http::Request& req);
http::Response Readiness(http::Request& req);
http::Response Info(const std::string& service_name, http::Request& req);

// The compact JSON body of /infoz.
std::string EncodeInfo(const std::string& service_name, const ReadinessConditions& conditions);

}  // namespace korvane::health::detail
