#include "health/router.hpp"

#include "health/detail/probes.hpp"

namespace korvane::health {
namespace {

http::HandlerFunc with_conditions(std::shared_ptr<const ReadinessConditions> conditions,
                                  http::HandlerFunc next) {
  return [conditions = std::move(conditions), next = std::move(next)](http::Request& req) {
    req.context.set(std::string(kReadinessConditionsKey), conditions);
    return next(req);
  };
}

using RouteNames = std::map<std::string, std::string>;

http::HandlerFunc with_route_name(std::shared_ptr<const RouteNames> names, http::HandlerFunc next);

}  // namespace

std::string get_name_key(std::string_view pattern, std::string_view method) {
  std::string key(pattern);
  key += '-';
  key += method;
  return key;
}

Router::Router(std::string service_name)
    : service_name_(std::move(service_name)),
      route_names_(std::make_shared<std::map<std::string, std::string>>()),
      conditions_(std::make_shared<ReadinessConditions>()) {}

std::shared_ptr<ReadinessCondition> Router::new_readiness_condition(std::string name) {
  auto condition = std::make_shared<ReadinessCondition>(name);
  conditions_->set(std::move(name), condition);
  return condition;
}

http::HandlerFunc Router::readiness_middleware(http::HandlerFunc next) const {
  return with_conditions(conditions_, std::move(next));
}

http::HandlerFunc Router::name_middleware(http::HandlerFunc next) const {
  return with_route_name(route_names_, std::move(next));
}

namespace {

http::HandlerFunc with_route_name(std::shared_ptr<const RouteNames> names, http::HandlerFunc next) {
  return [names = std::move(names), next = std::move(next)](http::Request& req) {
    if (!req.route_pattern.empty()) {
      std::string key = get_name_key(req.route_pattern, req.method);
      auto it = names->find(key);
      req.context.set(std::string(kRouteNameKey), it != names->end() ? it->second : key);
    }
    return next(req);
  };
}

}  // namespace

Status Router::register_group(const RouteGroup* group) {
  if (auto st = validate(group); !st) return st;
  mux_.group([&](http::Router& g) {
    g.use([names = route_names_](http::HandlerFunc next) {
      return with_route_name(names, std::move(next));
    });
    for (const auto& m : group->middleware) g.use(m);
    for (const auto& [pattern, methods] : group->handler_routes) {
      for (const auto& [method, route] : methods) {
        http::Router r = g.with(route.middleware);
        r.method(method, pattern,
                 route.handler ? http::to_handler_func(route.handler) : route.handler_func);
        std::string key = get_name_key(pattern, method);
        (*route_names_)[key] = route.name.empty() ? key : route.name;
      }
    }
  });
  return {};
}

Result<Router> new_router(std::string service_name) {
  return new_router_with_config(std::move(service_name),
                                HealthEndpointsConfig{"infoz", "livez", "readyz"});
}

Result<Router> new_router_with_config(std::string service_name,
                                      const HealthEndpointsConfig& config) {
  Router router(service_name);
  RouteGroup group = new_route_group();
  group.with_middleware(
      [router](http::HandlerFunc next) { return router.readiness_middleware(std::move(next)); });
  group.with_handler_func(
      config.info_path, "GET", config.info_path,
      [service_name](http::Request& req) { return detail::info(service_name, req); });
  group.with_handler_func(config.liveness_path, "GET", config.liveness_path, detail::liveness);
  group.with_handler_func(config.readiness_path, "GET", config.readiness_path, detail::readiness);
  if (auto st = router.register_group(group); !st) {
    return fail(Error::wrap("failed to setup health routes: %w", st.error()));
  }
  return router;
}

}  // namespace korvane::health
