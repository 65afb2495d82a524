#include "health/detail/probes.hpp"

#include "common/json.hpp"

namespace korvane::health::detail {

http::Response liveness(http::Request&) { return http::Response{200, {}, {}}; }

http::Response readiness(http::Request& req) {
  bool ready = get_readiness_conditions_from_ctx(req)->all_ready();
  return http::Response{ready ? 200 : 500, {}, {}};
}

http::Response info(const std::string& service_name, http::Request& req) {
  return http::Response::text(
      200, encode_info(service_name, *get_readiness_conditions_from_ctx(req)), "application/json");
}

std::string encode_info(const std::string& service_name,
                                       const ReadinessConditions& conditions) {
  std::string out = "{\"service_name\":";
  json::append_string(out, service_name);
  out += ",\"readiness_conditions\":{";
  bool first = true;
  for (const auto& [key, condition] : conditions.entries()) {
    if (!condition) continue;
    if (!first) out += ',';
    first = false;
    json::append_string(out, key);
    out += condition->get_condition_state() ? ":true" : ":false";
  }
  out += "}}";
  return out;
}

}  // namespace korvane::health::detail
