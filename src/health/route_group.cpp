#include "health/route_group.hpp"

namespace korvane::health {

const Error ErrRouteGroupValidation("route group validation error");

RouteGroup& RouteGroup::with_middleware(http::Middleware m) {
  middleware.push_back(std::move(m));
  return *this;
}

RouteGroup& RouteGroup::with_handler_func(std::string_view pattern, std::string method,
                                          std::string name, http::HandlerFunc handler_func,
                                          std::vector<http::Middleware> route_middleware) {
  if (!handler_func) return *this;
  handler_routes[prepare_path(pattern)][std::move(method)] =
      HandlerRoute{std::move(name), nullptr, std::move(handler_func), std::move(route_middleware)};
  return *this;
}

RouteGroup& RouteGroup::with_handler(std::string_view pattern, std::string method, std::string name,
                                     std::shared_ptr<const http::Handler> handler,
                                     std::vector<http::Middleware> route_middleware) {
  if (!handler) return *this;
  handler_routes[prepare_path(pattern)][std::move(method)] =
      HandlerRoute{std::move(name), std::move(handler), nullptr, std::move(route_middleware)};
  return *this;
}

Status RouteGroup::validate() const { return health::validate(this); }

RouteGroup new_route_group() { return RouteGroup{}; }

Status validate(const RouteGroup* group) {
  if (group == nullptr) return fail(Error::wrap("%w: nil object", ErrRouteGroupValidation));
  if (group->handler_routes.empty()) {
    return fail(Error::wrap("%w: no routes supplied", ErrRouteGroupValidation));
  }
  for (const auto& [pattern, methods] : group->handler_routes) {
    for (const auto& [method, route] : methods) {
      if (!route.handler && !route.handler_func) {
        return fail(Error::wrap(
            fmt::format("%w: no handler or handlerFunc for route[{} - {}]", pattern, method),
            ErrRouteGroupValidation));
      }
    }
  }
  return {};
}

std::string prepare_path(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return "/" + std::string(path);
}

}  // namespace korvane::health
