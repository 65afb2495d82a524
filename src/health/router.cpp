/*
 * Registers route groups on an HTTP router and hands two things to handlers through the request
 * context: the matched route's name and the readiness conditions. RegisterGroup() wraps a group's
 * routes in middleware and fills the name map that this middleware reads at request time. Map and
 * conditions sit behind shared pointers held by the closures, so later additions stay visible to
 * handlers already registered. The factory functions build the three probe routes as an ordinary
 * group.
 */
#include "health/router.hpp"

#include "health/detail/probes.hpp"

namespace korvane::health {
namespace {

http::HandlerFunc WithConditions(std::shared_ptr<const ReadinessConditions> conditions,
                                 http::HandlerFunc next) {
  return [conditions = std::move(conditions), next = std::move(next)](http::Request& req) {
    // The context gets a raw pointer; the closure's shared_ptr keeps the conditions alive while
    // `next` runs.
    req.context.Set(std::string(kReadinessConditionsKey), conditions.get());
    return next(req);
  };
}

using RouteNames = std::map<std::string, std::string>;

http::HandlerFunc WithRouteName(std::shared_ptr<const RouteNames> names, http::HandlerFunc next);

}  // namespace

std::string GetNameKey(std::string_view pattern, std::string_view method) {
  std::string key(pattern);
  key += '-';
  key += method;
  return key;
}

Router::Router(std::string service_name)
    : service_name_(std::move(service_name)),
      route_names_(std::make_shared<std::map<std::string, std::string>>()),
      conditions_(std::make_shared<ReadinessConditions>()) {}

std::shared_ptr<ReadinessCondition> Router::NewReadinessCondition(std::string name) {
  auto condition = std::make_shared<ReadinessCondition>(name);
  conditions_->Set(std::move(name), condition);
  return condition;
}

http::HandlerFunc Router::ReadinessMiddleware(http::HandlerFunc next) const {
  return WithConditions(conditions_, std::move(next));
}

http::HandlerFunc Router::NameMiddleware(http::HandlerFunc next) const {
  return WithRouteName(route_names_, std::move(next));
}

namespace {

http::HandlerFunc WithRouteName(std::shared_ptr<const RouteNames> names, http::HandlerFunc next) {
  return [names = std::move(names), next = std::move(next)](http::Request& req) {
    // A request without a matched pattern gets no route name; one whose key is not in the map gets
    // the key itself.
    if (!req.route_pattern.empty()) {
      std::string key = GetNameKey(req.route_pattern, req.method);
      auto it = names->find(key);
      req.context.Set(std::string(kRouteNameKey), it != names->end() ? it->second : key);
    }
    return next(req);
  };
}

}  // namespace

Status Router::RegisterGroup(const RouteGroup* group) {
  if (auto st = Validate(group); !st) return st;
  mux_.Group([&](http::Router& g) {
    // Captures the shared pointer, not a copy of the map: the entries are written further down,
    // after this middleware is installed.
    g.Use([names = route_names_](http::HandlerFunc next) {
      return WithRouteName(names, std::move(next));
    });
    for (const auto& m : group->middleware) g.Use(m);
    for (const auto& [pattern, methods] : group->handler_routes) {
      for (const auto& [method, route] : methods) {
        http::Router r = g.With(route.middleware);
        r.Method(method, pattern,
                 route.handler ? http::ToHandlerFunc(route.handler) : route.handler_func);
        // Must be built exactly as WithRouteName() builds it, or the lookup misses. Registering
        // the same pattern and method again overwrites the earlier name.
        std::string key = GetNameKey(pattern, method);
        (*route_names_)[key] = route.name.empty() ? key : route.name;
      }
    }
  });
  return {};
}

Result<Router> NewRouter(std::string service_name) {
  return NewRouterWithConfig(std::move(service_name),
                             HealthEndpointsConfig{"infoz", "livez", "readyz"});
}

Result<Router> NewRouterWithConfig(std::string service_name, const HealthEndpointsConfig& config) {
  Router router(service_name);
  RouteGroup group = NewRouteGroup();
  // The closure holds its own copy because the local router is returned. The copy shares the
  // conditions, so those created later on the returned router reach the probe.
  group.WithMiddleware(
      [router](http::HandlerFunc next) { return router.ReadinessMiddleware(std::move(next)); });
  group.WithHandlerFunc(
      config.info_path, "GET", config.info_path,
      [service_name](http::Request& req) { return detail::Info(service_name, req); });
  group.WithHandlerFunc(config.liveness_path, "GET", config.liveness_path, detail::Liveness);
  group.WithHandlerFunc(config.readiness_path, "GET", config.readiness_path, detail::Readiness);
  if (auto st = router.RegisterGroup(group); !st) {
    return Fail(Error::Wrap("failed to setup health routes", st.error()));
  }
  return router;
}

}  // namespace korvane::health
