#pragma once

// A small HTTP request router: routes per method and path pattern, middleware chains, inline
// groups, and the answers 404 (no route for the path) and 405 (the path is routed, but not for
// this method; with an Allow header).
//
//   http::Router r;
//   r.Get("/items/{id}", [](http::Request& req) { return http::Response::Text(200, item); });
//   r.Group([&](http::Router& g) { g.Use(auth); g.Method("PUT", "/items/{id}", put_item); });
//   http::Response res = r.Serve(req);
//
// Patterns are split at "/"; a segment is literal text, "{name}" (one non-empty segment, read
// back with Request::Param) or, as the last segment only, "*" (the rest of the path, possibly
// empty). Matching is exact, trailing slashes included; the most specific pattern wins (literal
// before "{name}" before "*", from left to right). After a match the request carries the pattern
// in Request::route_pattern.
//
// Middleware added with Use() on the router that created the route tree runs before routing, for
// every request, 404 and 405 included. Middleware of an inline group (With(), Group()) wraps the
// handlers of the routes registered through that group afterwards, so it runs after routing and
// sees the matched pattern.
//
// Thread-safety: register routes and middleware before serving; Serve() may then be called from
// many threads at once. Copies of a Router share one route tree.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace korvane::http {

using HandlerFunc = std::function<Response(Request&)>;
using Middleware = std::function<HandlerFunc(HandlerFunc next)>;

// A handler object, for handlers that carry state of their own.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual Response Serve(Request& req) const = 0;
};

// A handler function that forwards to a handler object (which must not be null).
HandlerFunc ToHandlerFunc(std::shared_ptr<const Handler> handler);

// Wraps `handler` so that middleware[0] runs first.
HandlerFunc Chain(const std::vector<Middleware>& middleware, HandlerFunc handler);

struct RouteInfo {
  std::string pattern;
  std::vector<std::string> methods;  // sorted; "*" stands for every method
};

class Router final : public Handler {
 public:
  Router();

  // Before routing on the root router; on an inline group, around the routes registered later.
  void Use(Middleware middleware);

  // An inline group sharing this route tree, with this router's chain plus `middleware`.
  Router With(std::vector<Middleware> middleware) const;
  // Calls `fn` with a fresh inline group.
  void Group(const std::function<void(Router&)>& fn) const;

  // A route for every method.
  void Handle(std::string_view pattern, HandlerFunc handler);
  // A route for one method; an earlier route of the same pattern and method is replaced.
  void Method(std::string_view method, std::string_view pattern, HandlerFunc handler);
  void Get(std::string_view pattern, HandlerFunc handler) {
    Method("GET", pattern, std::move(handler));
  }

  // Replace the default answers ("404 page not found", "405 method not allowed").
  void NotFound(HandlerFunc handler);
  void MethodNotAllowed(HandlerFunc handler);

  // Routes by pattern, in registration order.
  std::vector<RouteInfo> Routes() const;
  // True when a route serves this method and path.
  bool Match(std::string_view method, std::string_view path) const;

  // Routes one request: fills in route_pattern and params and runs the matched handler.
  Response Serve(Request& req) const override;

  // Serve() as a handler function; it shares this router's tree.
  HandlerFunc Handler() const;

 private:
  struct Tree;
  Router(std::shared_ptr<Tree> tree, std::vector<Middleware> chain);
  void Add(std::string method, std::string_view pattern, HandlerFunc handler);

  std::shared_ptr<Tree> tree_;
  std::vector<Middleware> chain_;  // empty on the root router
  bool inline_ = false;
};

}  // namespace korvane::http
