/*
 * Answers the three health probes. Liveness replies 200 without looking at any condition,
 * Readiness turns the combined state into 200 or 500, and Info lists each condition as JSON.
 */
#include "health/detail/probes.hpp"

#include "common/json.hpp"

namespace korvane::health::detail {

http::Response Liveness(http::Request&) { return http::Response{200, {}, {}}; }

http::Response Readiness(http::Request& req) {
  // A request that carries no conditions gets 200, because an empty set counts as ready.
  bool ready = GetReadinessConditionsFromCtx(req).AllReady();
  return http::Response{ready ? 200 : 500, {}, {}};
}

http::Response Info(const std::string& service_name, http::Request& req) {
  return http::Response::Text(200, EncodeInfo(service_name, GetReadinessConditionsFromCtx(req)),
                              "application/json");
}

std::string EncodeInfo(const std::string& service_name, const ReadinessConditions& conditions) {
  std::string out = "{\"service_name\":";
  json::AppendString(out, service_name);
  out += ",\"readiness_conditions\":{";
  bool first = true;
  for (const auto& [key, condition] : conditions.Entries()) {
    if (!condition) continue;
    if (!first) out += ',';
    // Cleared only after an empty entry has been skipped, so skipped entries leave no stray comma.
    first = false;
    json::AppendString(out, key);
    out += condition->GetConditionState() ? ":true" : ":false";
  }
  out += "}}";
  return out;
}

}  // namespace korvane::health::detail
