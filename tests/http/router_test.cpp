#include "http/router.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace korvane::http {
namespace {

// Answers with the matched pattern and the parameters, so a test sees what routing decided.
Response EchoRoute(Request& req) {
  std::string body = req.route_pattern;
  for (const auto& [k, v] : req.params) body += fmt::format(" {}={}", k, v);
  return Response::Text(200, body);
}

struct RouteCase {
  std::string method;
  std::string target;
  int status;
  std::string body;   // for 200: pattern and params
  std::string allow;  // for 405
};

// What a test listing shows of a case (instead of its bytes).
void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << c.method << ' ' << c.target << " -> " << c.status;
}

class RouterMatching : public ::testing::TestWithParam<RouteCase> {
 protected:
  RouterMatching() {
    r_.Get("/", EchoRoute);
    r_.Get("/items", EchoRoute);
    r_.Get("/items/{id}", EchoRoute);
    r_.Method("PUT", "/items/{id}", EchoRoute);
    r_.Method("POST", "/items/special", EchoRoute);
    r_.Get("/items/special", EchoRoute);
    r_.Get("/a/{x}/c", EchoRoute);
    r_.Handle("/files/*", EchoRoute);
  }
  Router r_;
};

TEST_P(RouterMatching, RoutesByMethodAndPattern) {
  const RouteCase& c = GetParam();
  Request req = Request::Make(c.method, c.target);
  Response res = r_.Serve(req);
  EXPECT_EQ(res.status, c.status);
  if (c.status == 200) {
    EXPECT_EQ(res.body, c.body);
  }
  if (c.status == 405) {
    EXPECT_EQ(res.headers.Get("Allow").value_or("<none>"), c.allow);
  } else {
    EXPECT_FALSE(res.headers.Contains("Allow"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouterMatching,
    ::testing::Values(
        RouteCase{"GET", "/", 200, "/", ""}, RouteCase{"GET", "/items", 200, "/items", ""},
        RouteCase{"GET", "/items?limit=3", 200, "/items", ""},
        RouteCase{"GET", "http://train.local:8080/items?x", 200, "/items", ""},
        RouteCase{"GET", "/items/42", 200, "/items/{id} id=42", ""},
        // A literal segment wins over a parameter.
        RouteCase{"GET", "/items/special", 200, "/items/special", ""},
        // The literal route lacks PUT, so the parameter route takes it.
        RouteCase{"PUT", "/items/special", 200, "/items/{id} id=special", ""},
        RouteCase{"GET", "/a/b/c", 200, "/a/{x}/c x=b", ""},
        RouteCase{"DELETE", "/files/a/b", 200, "/files/* *=a/b", ""},
        RouteCase{"GET", "/files/", 200, "/files/* *=", ""},
        RouteCase{"DELETE", "/items/42", 405, "", "GET, PUT"},
        RouteCase{"DELETE", "/items/special", 405, "", "GET, POST, PUT"},
        RouteCase{"BREW", "/items", 405, "", "GET"}, RouteCase{"HEAD", "/items", 405, "", "GET"},
        RouteCase{"get", "/items", 405, "", "GET"}, RouteCase{"GET", "/items/", 404, "", ""},
        RouteCase{"GET", "/items//", 404, "", ""}, RouteCase{"GET", "/items/42/x", 404, "", ""},
        RouteCase{"GET", "/a//c", 404, "", ""}, RouteCase{"GET", "/nothing", 404, "", ""},
        RouteCase{"GET", "*", 404, "", ""}),
    [](const ::testing::TestParamInfo<RouteCase>& p) {
      // "PUT /items/special -> 200" is named PUT_items_special_200.
      std::string target = p.param.target;
      if (target.starts_with('/')) target.erase(0, 1);
      if (target.empty()) target = "root";
      if (target == "*") target = "asterisk";
      std::string name = p.param.method + "_";
      for (char ch : target) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name + "_" + std::to_string(p.param.status);
    });

TEST(Router, MiddlewareRunsRootFirstThenGroupThenRoute) {
  std::vector<std::string> trace;
  auto record = [&trace](std::string name) {
    return [&trace, name](HandlerFunc next) {
      return [&trace, name, next](Request& req) {
        trace.push_back(fmt::format("{}({})", name, req.route_pattern));
        return next(req);
      };
    };
  };
  Router r;
  r.Use(record("root"));
  r.Group([&](Router& g) {
    g.Use(record("group"));
    g.With({record("route")}).Get("/x/{id}", [&trace](Request& req) {
      trace.push_back("handler");
      return Response::Text(200, std::string(req.Param("id")));
    });
    g.Get("/y", [](Request&) { return Response{204, {}, {}}; });
  });

  Request req = Request::Make("GET", "/x/7");
  EXPECT_EQ(r.Serve(req).body, "7");
  // Root middleware runs before routing; group middleware after it, so it sees the pattern.
  EXPECT_EQ(trace,
            (std::vector<std::string>{"root()", "group(/x/{id})", "route(/x/{id})", "handler"}));

  trace.clear();
  Request other = Request::Make("GET", "/y");
  EXPECT_EQ(r.Serve(other).status, 204);
  EXPECT_EQ(trace, (std::vector<std::string>{"root()", "group(/y)"}));

  trace.clear();
  Request missing = Request::Make("GET", "/z");
  EXPECT_EQ(r.Serve(missing).status, 404);
  EXPECT_EQ(trace, (std::vector<std::string>{"root()"}));
}

TEST(Router, MiddlewareHandsValuesOnThroughTheContext) {
  Router r;
  auto g = r.With({[](HandlerFunc next) {
    return [next](Request& req) {
      req.context.Set("user", std::string("driver"));
      return next(req);
    };
  }});
  g.Get("/who", [](Request& req) {
    const auto* user = req.context.Get<std::string>("user");
    const auto* wrong_type = req.context.Get<int>("user");
    return Response::Text(200, fmt::format("{} {}", user ? *user : "-", wrong_type ? "int" : "-"));
  });
  Request req = Request::Make("GET", "/who");
  EXPECT_EQ(r.Serve(req).body, "driver -");
}

TEST(Router, LaterRouteReplacesEarlierOfSamePatternAndMethod) {
  Router r;
  r.Get("/x", [](Request&) { return Response::Text(200, "first"); });
  r.Get("x", [](Request&) { return Response::Text(200, "second"); });
  Request req = Request::Make("GET", "/x");
  EXPECT_EQ(r.Serve(req).body, "second");
  ASSERT_EQ(r.Routes().size(), 1u);
  EXPECT_EQ(r.Routes()[0].pattern, "/x");
}

TEST(Router, CustomAnswersForNotFoundAndMethodNotAllowed) {
  Router r;
  r.Get("/x", EchoRoute);
  r.NotFound([](Request&) { return Response::Text(404, "nothing here"); });
  r.MethodNotAllowed([](Request&) { return Response::Text(405, "not like that"); });

  Request missing = Request::Make("GET", "/y");
  EXPECT_EQ(r.Serve(missing).body, "nothing here");
  Request wrong = Request::Make("POST", "/x");
  Response res = r.Serve(wrong);
  EXPECT_EQ(res.body, "not like that");
  EXPECT_EQ(res.headers.Get("Allow").value_or(""), "GET");
}

TEST(Router, ListsAndMatchesRoutes) {
  Router r;
  r.Method("PUT", "/items/{id}", EchoRoute);
  r.Get("/items/{id}", EchoRoute);
  r.Handle("/metrics", EchoRoute);

  auto routes = r.Routes();
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].pattern, "/items/{id}");
  EXPECT_EQ(routes[0].methods, (std::vector<std::string>{"GET", "PUT"}));
  EXPECT_EQ(routes[1].methods, (std::vector<std::string>{"*"}));

  EXPECT_TRUE(r.Match("PUT", "/items/1"));
  EXPECT_FALSE(r.Match("POST", "/items/1"));
  EXPECT_TRUE(r.Match("POST", "/metrics"));
  EXPECT_FALSE(r.Match("GET", "/items"));
}

TEST(Router, HandlerFunctionServesThroughTheSharedTree) {
  Router r;
  HandlerFunc h = r.Handler();
  r.Get("/late", EchoRoute);  // added after handler() was taken
  Request req = Request::Make("GET", "/late");
  EXPECT_EQ(h(req).status, 200);
}

}  // namespace
}  // namespace korvane::http
