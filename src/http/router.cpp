/*
 * Keeps routes in one list and finds a request's handler by trying them in turn. Registration
 * parses a pattern into segments and stores the handler already wrapped in the group's chain.
 * Serving wraps the dispatcher in the root middleware; the dispatcher then compares the ranks of
 * matching routes and runs the best handler, or a 404 or 405 answer. Inline groups hold the same
 * tree by pointer, so a route added through one is served by all.
 */
#include "http/router.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

namespace korvane::http {
namespace {

// Ordered from most to least specific: the ordering of kinds is the ordering of matches.
enum class SegmentKind { kLiteral = 0, kParam = 1, kWildcard = 2 };

struct Segment {
  SegmentKind kind;
  std::string text;  // literal text or parameter name
};

// One entry per normalised pattern. any_method is empty unless a handler was registered for every
// method, and serves only methods that have no entry of their own in the map.
struct Route {
  std::string pattern;
  std::vector<Segment> segments;
  std::map<std::string, HandlerFunc> methods;
  HandlerFunc any_method;
};

// "/a/b/" gives "a", "b", ""; "/" gives "".
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) path.remove_prefix(1);
  // The last part is pushed before the loop ends, even when empty, so the result has at least one
  // element and a trailing slash counts as a segment.
  while (true) {
    auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string NormalisePattern(std::string_view pattern) {
  if (pattern.starts_with('/')) return std::string(pattern);
  // Built by append: g++ 12 at -O3 warns falsely (-Wrestrict) on "/" + std::string.
  std::string normalised;
  normalised.reserve(pattern.size() + 1);
  normalised.append(1, '/').append(pattern);
  return normalised;
}

std::vector<Segment> ParsePattern(std::string_view pattern) {
  std::vector<Segment> segments;
  auto parts = SplitPath(pattern);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    // A "*" before the last segment falls through to literal text, and so does "{}", which has no
    // name.
    if (p == "*" && i + 1 == parts.size()) {
      segments.push_back({SegmentKind::kWildcard, "*"});
    } else if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
      segments.push_back({SegmentKind::kParam, std::string(p.substr(1, p.size() - 2))});
    } else {
      segments.push_back({SegmentKind::kLiteral, std::string(p)});
    }
  }
  return segments;
}

using Params = std::map<std::string, std::string, std::less<>>;

// On a match fills `rank` (kind per segment) and `params`.
bool MatchRoute(const Route& route, std::string_view path, std::vector<int>& rank, Params& params) {
  rank.clear();
  params.clear();
  auto parts = SplitPath(path);
  const auto& segs = route.segments;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const Segment& s = segs[i];
    if (s.kind == SegmentKind::kWildcard) {
      std::string rest;
      for (std::size_t j = i; j < parts.size(); ++j) {
        if (j > i) rest += '/';
        rest += parts[j];
      }
      params["*"] = std::move(rest);
      rank.push_back(static_cast<int>(s.kind));
      return true;
    }
    if (i >= parts.size()) return false;
    if (s.kind == SegmentKind::kLiteral) {
      if (parts[i] != s.text) return false;
    } else {
      if (parts[i].empty()) return false;
      params[s.text] = std::string(parts[i]);
    }
    rank.push_back(static_cast<int>(s.kind));
  }
  // Without a wildcard, leftover path parts mean no match.
  return parts.size() == segs.size();
}

Response DefaultNotFound(Request&) { return Response::Text(404, "404 page not found\n"); }

Response DefaultMethodNotAllowed(Request&) {
  return Response::Text(405, "405 method not allowed\n");
}

}  // namespace

// State shared by a root router, its copies and its groups. The two fallback handlers are never
// empty, since their setters ignore an empty function; Dispatch() therefore calls them unchecked.
struct Router::Tree {
  std::vector<Route> routes;
  std::vector<Middleware> middleware;
  HandlerFunc not_found = DefaultNotFound;
  HandlerFunc method_not_allowed = DefaultMethodNotAllowed;

  Response Dispatch(Request& req) const {
    const Route* best = nullptr;
    const HandlerFunc* best_handler = nullptr;
    std::vector<int> best_rank;
    Params best_params;
    std::set<std::string> allowed;
    bool path_routed = false;

    std::vector<int> rank;
    Params params;
    for (const Route& r : routes) {
      if (!MatchRoute(r, req.path, rank, params)) continue;
      path_routed = true;
      const HandlerFunc* h = nullptr;
      if (auto it = r.methods.find(req.method); it != r.methods.end()) {
        h = &it->second;
      } else if (r.any_method) {
        h = &r.any_method;
      }
      // A route lacking the method only adds to the Allow list; a less specific one may still
      // answer. With PUT "/items/new" and GET "/items/{id}", a GET of "/items/new" runs the
      // second.
      if (h == nullptr) {
        for (const auto& [m, unused] : r.methods) allowed.insert(m);
        continue;
      }
      // Vectors compare element by element: for "/a/b", "/a/{x}" ranks {0,1} and beats "/{y}/b"
      // with {1,0}. The strict comparison lets the earlier registration win a tie.
      if (best == nullptr || rank < best_rank) {
        best = &r;
        best_handler = h;
        best_rank = rank;
        best_params = params;
      }
    }

    if (best != nullptr) {
      // Set before the call, because group middleware is part of the stored handler and may read
      // them.
      req.route_pattern = best->pattern;
      req.params = std::move(best_params);
      return (*best_handler)(req);
    }
    if (!path_routed) return not_found(req);
    Response res = method_not_allowed(req);
    // An Allow header set by a custom handler is kept.
    if (!res.headers.Contains("Allow"))
      res.headers.Set("Allow", fmt::format("{}", fmt::join(allowed, ", ")));
    return res;
  }
};

HandlerFunc ToHandlerFunc(std::shared_ptr<const Handler> handler) {
  return [handler = std::move(handler)](Request& req) { return handler->Serve(req); };
}

HandlerFunc Chain(const std::vector<Middleware>& middleware, HandlerFunc handler) {
  // Wrapping goes from last to first: for {A, B} the handler becomes B(h), then A(B(h)), so A is
  // entered first. Empty middleware is skipped.
  for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) {
    if (*it) handler = (*it)(std::move(handler));
  }
  return handler;
}

Router::Router() : tree_(std::make_shared<Tree>()) {}

Router::Router(std::shared_ptr<Tree> tree, std::vector<Middleware> chain)
    : tree_(std::move(tree)), chain_(std::move(chain)), inline_(true) {}

void Router::Use(Middleware middleware) {
  if (!middleware) return;
  // A group's chain is applied at registration, so this affects only its later routes. The tree's
  // list is read on every Serve() and so also covers routes that already exist.
  if (inline_) {
    chain_.push_back(std::move(middleware));
  } else {
    tree_->middleware.push_back(std::move(middleware));
  }
}

Router Router::With(std::vector<Middleware> middleware) const {
  // A copy: later Use() calls on this router do not reach the new group, nor the reverse.
  std::vector<Middleware> combined = chain_;
  for (auto& m : middleware) {
    if (m) combined.push_back(std::move(m));
  }
  return Router(tree_, std::move(combined));
}

void Router::Group(const std::function<void(Router&)>& fn) const {
  Router g = With({});
  if (fn) fn(g);
}

void Router::Handle(std::string_view pattern, HandlerFunc handler) {
  Add("", pattern, std::move(handler));
}

void Router::Method(std::string_view method, std::string_view pattern, HandlerFunc handler) {
  if (method.empty()) return;
  Add(std::string(method), pattern, std::move(handler));
}

// An empty method means every method; Method() turns empty names away so that they cannot end up
// here by accident.
void Router::Add(std::string method, std::string_view pattern, HandlerFunc handler) {
  if (!handler) return;
  std::string normalised = NormalisePattern(pattern);
  HandlerFunc wrapped = Chain(chain_, std::move(handler));
  // Patterns are compared as text, so "/{a}" and "/{b}" are separate routes. Registering a known
  // pattern again keeps its place in the order.
  auto it = std::find_if(tree_->routes.begin(), tree_->routes.end(),
                         [&](const Route& r) { return r.pattern == normalised; });
  if (it == tree_->routes.end()) {
    tree_->routes.push_back(Route{normalised, ParsePattern(normalised), {}, {}});
    // push_back() may reallocate, which invalidates the old iterator.
    it = std::prev(tree_->routes.end());
  }
  if (method.empty()) {
    it->any_method = std::move(wrapped);
  } else {
    it->methods[std::move(method)] = std::move(wrapped);
  }
}

void Router::NotFound(HandlerFunc handler) {
  if (handler) tree_->not_found = std::move(handler);
}

void Router::MethodNotAllowed(HandlerFunc handler) {
  if (handler) tree_->method_not_allowed = std::move(handler);
}

std::vector<RouteInfo> Router::Routes() const {
  std::vector<RouteInfo> out;
  for (const Route& r : tree_->routes) {
    RouteInfo info{r.pattern, {}};
    if (r.any_method) info.methods.push_back("*");
    for (const auto& [m, unused] : r.methods) info.methods.push_back(m);
    std::sort(info.methods.begin(), info.methods.end());
    out.push_back(std::move(info));
  }
  return out;
}

bool Router::Match(std::string_view method, std::string_view path) const {
  std::vector<int> rank;
  Params params;
  for (const Route& r : tree_->routes) {
    if (!MatchRoute(r, path, rank, params)) continue;
    // Any matching route will do, so ranks are not compared; root middleware is not consulted
    // either.
    if (r.any_method || r.methods.contains(std::string(method))) return true;
  }
  return false;
}

Response Router::Serve(Request& req) const {
  const Tree* tree = tree_.get();
  HandlerFunc routing = [tree](Request& r) { return tree->Dispatch(r); };
  // The chain is rebuilt for each request, so root middleware factories run every time and cannot
  // rely on being called once.
  return Chain(tree->middleware, std::move(routing))(req);
}

HandlerFunc Router::Handler() const {
  // The captured copy keeps the tree alive after this router is gone, and routes registered later
  // remain visible through it.
  return [self = *this](Request& req) { return self.Serve(req); };
}

}  // namespace korvane::http
