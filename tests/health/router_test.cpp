#include "health/router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::health {
namespace {

http::Response call(const Router& router, std::string method, std::string path) {
  http::Request req = http::Request::make(std::move(method), std::move(path));
  return router.serve(req);
}

// Condition name and state; no state stands for an entry without a condition.
using ConditionEntry = std::pair<std::string, std::optional<bool>>;

struct ProbeCase {
  std::string name;
  std::vector<ConditionEntry> conditions;
  std::string method;
  std::string path;
  int status;
  std::string body;
};

class Probes : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probes, Answer) {
  const ProbeCase& c = GetParam();
  auto router = new_router("korvane");
  ASSERT_TRUE(router) << router.error().text();
  for (const auto& [name, state] : c.conditions) {
    if (state) {
      router->new_readiness_condition(name)->set_condition_state(*state);
    } else {
      router->readiness_conditions().set(name, nullptr);
    }
  }
  http::Response res = call(*router, c.method, c.path);
  EXPECT_EQ(res.status, c.status);
  if (c.status == 200 || c.status == 500) {
    EXPECT_EQ(res.body, c.body);
  }
  if (c.path == "/infoz" && c.status == 200) {
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Probes,
    ::testing::Values(
        ProbeCase{"ready_without_conditions", {}, "GET", "/readyz", 200, ""},
        ProbeCase{"info_without_conditions",
                  {},
                  "GET",
                  "/infoz",
                  200,
                  R"({"service_name":"korvane","readiness_conditions":{}})"},
        ProbeCase{"not_ready", {{"service", false}}, "GET", "/readyz", 500, ""},
        ProbeCase{"live_while_not_ready", {{"service", false}}, "GET", "/livez", 200, ""},
        ProbeCase{"info_not_ready",
                  {{"service", false}},
                  "GET",
                  "/infoz",
                  200,
                  R"({"service_name":"korvane","readiness_conditions":{"service":false}})"},
        ProbeCase{"ready", {{"service", true}}, "GET", "/readyz", 200, ""},
        ProbeCase{"one_of_two_not_ready", {{"b", true}, {"a", false}}, "GET", "/readyz", 500, ""},
        ProbeCase{
            "info_sorted_by_name",
            {{"b", true}, {"a", false}, {"B", true}},
            "GET",
            "/infoz",
            200,
            R"({"service_name":"korvane","readiness_conditions":{"B":true,"a":false,"b":true}})"},
        ProbeCase{"empty_entry_ignored_by_readiness",
                  {{"service", true}, {"gone", std::nullopt}},
                  "GET",
                  "/readyz",
                  200,
                  ""},
        ProbeCase{"empty_entry_ignored_by_info",
                  {{"service", true}, {"gone", std::nullopt}},
                  "GET",
                  "/infoz",
                  200,
                  R"({"service_name":"korvane","readiness_conditions":{"service":true}})"},
        ProbeCase{"post_readiness", {}, "POST", "/readyz", 405, ""},
        ProbeCase{"head_readiness", {}, "HEAD", "/readyz", 405, ""},
        ProbeCase{"unrouted", {}, "GET", "/healthz", 404, ""}),
    [](const auto& p) { return p.param.name; });

TEST(HealthRouter, ReadinessFollowsConditionChanges) {
  auto router = new_router("korvane");
  ASSERT_TRUE(router);
  auto service = router->new_readiness_condition("service");
  EXPECT_EQ(call(*router, "GET", "/readyz").status, 500);
  service->set_condition_state(true);
  EXPECT_EQ(call(*router, "GET", "/readyz").status, 200);
  EXPECT_EQ(call(*router, "GET", "/infoz").body,
            R"({"service_name":"korvane","readiness_conditions":{"service":true}})");
  service->set_condition_state(false);
  EXPECT_EQ(call(*router, "GET", "/readyz").status, 500);

  // A second condition of the same name replaces the first.
  auto replacement = router->new_readiness_condition("service");
  replacement->set_condition_state(true);
  EXPECT_EQ(call(*router, "GET", "/readyz").status, 200);
}

TEST(HealthRouter, InfoEscapesNamesLikeEveryJsonOfTheService) {
  auto quoted = new_router("kor\"vane\\\n");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(call(*quoted, "GET", "/infoz").body,
            R"({"service_name":"kor\"vane\\\n","readiness_conditions":{}})");

  auto odd = new_router("k<v>&\xff");
  ASSERT_TRUE(odd);
  http::Response res = call(*odd, "GET", "/infoz");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"service_name":"k\u003cv\u003e\u0026\ufffd","readiness_conditions":{}})");
}

// Records the route name the request carried once routing is done.
std::string route_name_of(Router& router, const std::string& method, const std::string& path) {
  std::string seen = "<unset>";
  http::Request req = http::Request::make(method, path);
  router.serve(req);
  if (req.context.find(kRouteNameKey) != nullptr) seen = get_route_name_from_ctx(req);
  return seen;
}

TEST(HealthRouter, ProbeRoutesCarryTheirNames) {
  auto router = new_router("korvane");
  ASSERT_TRUE(router);
  EXPECT_EQ(route_name_of(*router, "GET", "/readyz"), "readyz");
  EXPECT_EQ(route_name_of(*router, "GET", "/livez"), "livez");
  EXPECT_EQ(route_name_of(*router, "GET", "/infoz"), "infoz");
  EXPECT_EQ(route_name_of(*router, "GET", "/nothing"), "<unset>");
}

TEST(HealthRouter, ConfiguredPathsGetALeadingSlashAndKeepTheirTextAsName) {
  auto router = new_router_with_config("korvane", {"/about", "health/live", ""});
  ASSERT_TRUE(router);
  std::vector<std::string> patterns;
  for (const auto& r : router->routes()) patterns.push_back(r.pattern);
  std::sort(patterns.begin(), patterns.end());
  EXPECT_EQ(patterns, (std::vector<std::string>{"/", "/about", "/health/live"}));
  EXPECT_EQ(call(*router, "GET", "/health/live").status, 200);
  EXPECT_EQ(route_name_of(*router, "GET", "/health/live"), "health/live");
  EXPECT_EQ(route_name_of(*router, "GET", "/about"), "/about");
  // The readiness probe at the root path, named by its empty text falls back to the route key.
  EXPECT_EQ(route_name_of(*router, "GET", "/"), "/-GET");
}

TEST(RouteGroup, RegisteredRoutesRunNameThenGroupThenRouteMiddleware) {
  Router router("svc");
  std::vector<std::string> trace;
  auto record = [&trace](std::string label) -> http::Middleware {
    return [&trace, label](http::HandlerFunc next) {
      return [&trace, label, next](http::Request& req) {
        trace.push_back(label + ":" + get_route_name_from_ctx(req));
        return next(req);
      };
    };
  };
  RouteGroup group = new_route_group();
  group.with_middleware(record("group1"))
      .with_middleware(record("group2"))
      .with_middleware([&router](http::HandlerFunc next) {
        return router.readiness_middleware(std::move(next));
      })
      .with_handler_func(
          "status", "GET", "status",
          [&trace](http::Request& req) {
            auto conditions = get_readiness_conditions_from_ctx(req);
            trace.push_back("handler:" + std::to_string(conditions->entries().size()));
            return http::Response{204, {}, {}};
          },
          {record("route")})
      .with_handler_func("/items/{id}", "PUT", "", [](http::Request&) { return http::Response{}; });
  router.new_readiness_condition("service");
  ASSERT_TRUE(router.register_group(group));

  EXPECT_EQ(call(router, "GET", "/status").status, 204);
  EXPECT_EQ(trace, (std::vector<std::string>{"group1:status", "group2:status", "route:status",
                                             "handler:1"}));
  EXPECT_EQ(route_name_of(router, "PUT", "/items/7"), "/items/{id}-PUT");
  EXPECT_EQ(call(router, "GET", "/items/7").status, 405);

  // Routes added on the underlying router bypass names and conditions.
  router.mux().get("/plain", [](http::Request& req) {
    return http::Response::text(
        200, std::to_string(get_readiness_conditions_from_ctx(req)->entries().size()));
  });
  EXPECT_EQ(call(router, "GET", "/plain").body, "0");
  EXPECT_EQ(route_name_of(router, "GET", "/plain"), "<unset>");
}

TEST(RouteGroup, RouteWithHandlerObject) {
  struct Fixed : http::Handler {
    http::Response serve(http::Request&) const override {
      return http::Response::text(200, "object");
    }
  };
  Router router("svc");
  RouteGroup group;
  group.with_handler("/o", "GET", "o", std::make_shared<Fixed>());
  ASSERT_TRUE(router.register_group(group));
  EXPECT_EQ(call(router, "GET", "/o").body, "object");
}

TEST(RouteGroup, ValidationErrors) {
  Router router("svc");

  auto absent = router.register_group(nullptr);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().text(), "route group validation error: nil object");
  EXPECT_TRUE(absent.error().is(ErrRouteGroupValidation));

  RouteGroup empty = new_route_group();
  empty.with_handler_func("/x", "GET", "x", nullptr);  // without a function nothing is added
  auto none = router.register_group(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "route group validation error: no routes supplied");
  EXPECT_TRUE(none.error().is(ErrRouteGroupValidation));

  RouteGroup handlerless;
  handlerless.handler_routes["/x"]["GET"] = HandlerRoute{"x", nullptr, nullptr, {}};
  auto missing = router.register_group(handlerless);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "route group validation error: no handler or handlerFunc for route[/x - GET]");
  EXPECT_TRUE(missing.error().is(ErrRouteGroupValidation));

  // A refused group registers nothing.
  EXPECT_TRUE(router.routes().empty());
}

TEST(RouteGroup, PreparesPaths) {
  EXPECT_EQ(prepare_path(""), "/");
  EXPECT_EQ(prepare_path("livez"), "/livez");
  EXPECT_EQ(prepare_path("/livez"), "/livez");
  EXPECT_EQ(prepare_path("health/live"), "/health/live");
}

TEST(ReadinessConditions, ReadFromContext) {
  http::Request req = http::Request::make("GET", "/");
  EXPECT_TRUE(get_readiness_conditions_from_ctx(req)->entries().empty());
  req.context.set(std::string(kReadinessConditionsKey), std::string("not conditions"));
  EXPECT_TRUE(get_readiness_conditions_from_ctx(req)->entries().empty());

  ReadinessConditions conditions;
  EXPECT_TRUE(conditions.all_ready());
  auto c = std::make_shared<ReadinessCondition>("service");
  conditions.set("service", c);
  EXPECT_FALSE(conditions.get_condition_state("service"));
  EXPECT_FALSE(conditions.get_condition_state("unknown"));
  c->set_condition_state(true);
  EXPECT_TRUE(conditions.get_condition_state("service"));
  EXPECT_TRUE(conditions.all_ready());
}

}  // namespace
}  // namespace korvane::health
