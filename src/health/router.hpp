#pragma once

// The service's HTTP router with the orchestrator's probes: GET /livez (always 200), GET /readyz
// (200 while every readiness condition is ready, else 500) and GET /infoz (service name and
// condition states as JSON). Further routes come in groups with names and middleware.
//
//   auto router = health::NewRouter("korvane");             // Result<Router>
//   auto service = router->NewReadinessCondition("service");
//   auto server = http::StartServer(wg, "", port, router->Handler());
//   service->SetConditionState(true);
//
// Routes registered through RegisterGroup() pass the name middleware (the request context
// carries "routeName") and then the group's middleware. Routes added directly on Mux() bypass
// both. Unknown paths get 404, other methods on a routed path 405.
// Thread-safety: create conditions and register groups before serving; serving (Serve(),
// Handler()) may then run on many threads at once, and conditions may be set from any thread.
// Copies of a Router share its routes, names and conditions.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "health/condition.hpp"
#include "health/route_group.hpp"
#include "http/router.hpp"

namespace korvane::health {

struct HealthEndpointsConfig {
  std::string info_path;
  std::string liveness_path;
  std::string readiness_path;
};

class Router {
 public:
  explicit Router(std::string service_name);

  // A new condition, not ready, stored under `name` (replacing an earlier one) and returned.
  std::shared_ptr<ReadinessCondition> NewReadinessCondition(std::string name);

  // Validates the group (errors unchanged) and registers its routes behind the name middleware
  // and the group's middleware.
  Status RegisterGroup(const RouteGroup* group);
  Status RegisterGroup(const RouteGroup& group) { return RegisterGroup(&group); }

  // Stores this router's live conditions in the request context under "readinessConditions".
  http::HandlerFunc ReadinessMiddleware(http::HandlerFunc next) const;
  // Stores the matched route's name (or its key, pattern "-" method) under "routeName".
  http::HandlerFunc NameMiddleware(http::HandlerFunc next) const;

  // The live conditions; change them only before serving (NewReadinessCondition does).
  ReadinessConditions& Conditions() noexcept { return *conditions_; }
  const ReadinessConditions& Conditions() const noexcept { return *conditions_; }
  const std::string& ServiceName() const noexcept { return service_name_; }

  // The underlying router, for everything this one does not add.
  http::Router& Mux() noexcept { return mux_; }
  const http::Router& Mux() const noexcept { return mux_; }

  http::Response Serve(http::Request& req) const { return mux_.Serve(req); }
  http::HandlerFunc Handler() const { return mux_.Handler(); }
  std::vector<http::RouteInfo> Routes() const { return mux_.Routes(); }

 private:
  std::string service_name_;
  http::Router mux_;
  std::shared_ptr<std::map<std::string, std::string>> route_names_;
  std::shared_ptr<ReadinessConditions> conditions_;
};

// The key of a route's name (route_names_): pattern, "-", method ("/readyz-GET").
std::string GetNameKey(std::string_view pattern, std::string_view method);

// The router with /infoz, /livez and /readyz.
Result<Router> NewRouter(std::string service_name);
// The router with the probes at the given paths; each route is named by its path text as given.
// Fails with "failed to setup health routes: ..." wrapping the group's validation error.
Result<Router> NewRouterWithConfig(std::string service_name, const HealthEndpointsConfig& config);

}  // namespace korvane::health
