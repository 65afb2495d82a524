#pragma once

// Routes waiting to be registered together on a health Router, with middleware for the whole
// group and for single routes, and a name for each route.
//
//   health::RouteGroup group = health::NewRouteGroup();
//   group.WithMiddleware(auth).WithHandlerFunc("status", "GET", "status", serve_status);
//   if (auto st = router.RegisterGroup(group); !st) return st;
// Thread-safety: none; a group is built and registered on one thread.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "http/router.hpp"

namespace korvane::health {

// Every validation error wraps this one ("route group validation error").
extern const Error kErrRouteGroupValidation;

struct HandlerRoute {
  std::string name;  // may be empty: the route is then named by its key, pattern "-" method
  std::shared_ptr<const http::Handler> handler;  // used when present
  http::HandlerFunc handler_func;
  std::vector<http::Middleware> middleware;  // this route only, in list order
};

class RouteGroup {
 public:
  // Appends middleware applied to every route of the group.
  RouteGroup& WithMiddleware(http::Middleware middleware);

  // Adds a route; the pattern gets a leading "/" when it lacks one (the name is taken as given).
  // An earlier route of the same pattern and method is replaced. Without a handler function
  // nothing is added.
  RouteGroup& WithHandlerFunc(std::string_view pattern, std::string method, std::string name,
                              http::HandlerFunc handler_func,
                              std::vector<http::Middleware> middleware = {});

  // As WithHandlerFunc, with a handler object.
  RouteGroup& WithHandler(std::string_view pattern, std::string method, std::string name,
                          std::shared_ptr<const http::Handler> handler,
                          std::vector<http::Middleware> middleware = {});

  // Errors, each wrapping kErrRouteGroupValidation: no routes; a route without any handler.
  Status Validate() const;

  // Routes by prepared pattern, then by method.
  std::map<std::string, std::map<std::string, HandlerRoute>> handler_routes;
  std::vector<http::Middleware> middleware;
};

RouteGroup NewRouteGroup();

// RouteGroup::Validate of a group that may be absent (nullptr: "nil object").
Status Validate(const RouteGroup* group);

// "" gives "/", "livez" gives "/livez", "/livez" stays.
std::string PreparePath(std::string_view path);

}  // namespace korvane::health
