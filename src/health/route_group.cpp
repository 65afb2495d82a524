/*
 * Collects routes and middleware through chainable calls and checks the result before
 * registration. Adding a route without a handler is silently ignored, so such a mistake first
 * shows in Validate, and only if the group is left with no routes.
 */
#include "health/route_group.hpp"

namespace korvane::health {

const Error kErrRouteGroupValidation("route group validation error");

RouteGroup& RouteGroup::WithMiddleware(http::Middleware m) {
  middleware.push_back(std::move(m));
  return *this;
}

RouteGroup& RouteGroup::WithHandlerFunc(std::string_view pattern, std::string method,
                                        std::string name, http::HandlerFunc handler_func,
                                        std::vector<http::Middleware> route_middleware) {
  // Tested before the map is touched, because operator[] would create an entry for the pattern.
  if (!handler_func) return *this;
  // The prepared path is the key, so "status" and "/status" with the same method are one route and
  // the later call wins.
  handler_routes[PreparePath(pattern)][std::move(method)] =
      HandlerRoute{std::move(name), nullptr, std::move(handler_func), std::move(route_middleware)};
  return *this;
}

RouteGroup& RouteGroup::WithHandler(std::string_view pattern, std::string method, std::string name,
                                    std::shared_ptr<const http::Handler> handler,
                                    std::vector<http::Middleware> route_middleware) {
  if (!handler) return *this;
  handler_routes[PreparePath(pattern)][std::move(method)] =
      HandlerRoute{std::move(name), std::move(handler), nullptr, std::move(route_middleware)};
  return *this;
}

// Qualified because the member's own name hides the free function.
Status RouteGroup::Validate() const { return health::Validate(this); }

RouteGroup NewRouteGroup() { return RouteGroup{}; }

Status Validate(const RouteGroup* group) {
  if (group == nullptr) return Fail(Error::Annotate(kErrRouteGroupValidation, "nil object"));
  if (group->handler_routes.empty()) {
    return Fail(Error::Annotate(kErrRouteGroupValidation, "no routes supplied"));
  }
  for (const auto& [pattern, methods] : group->handler_routes) {
    for (const auto& [method, route] : methods) {
      // Still needed although the With methods refuse empty handlers: handler_routes is public and
      // can be filled directly.
      if (!route.handler && !route.handler_func) {
        return Fail(Error::Annotate(
            kErrRouteGroupValidation,
            fmt::format("no handler or handlerFunc for route[{} - {}]", pattern, method)));
      }
    }
  }
  return {};
}

std::string PreparePath(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return "/" + std::string(path);
}

}  // namespace korvane::health
