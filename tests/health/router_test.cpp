#include "health/router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace korvane::health {
namespace {

http::Response Call(const Router& router, std::string method, std::string path) {
  http::Request req = http::Request::Make(std::move(method), std::move(path));
  return router.Serve(req);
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

// What a test listing shows of a case (instead of its bytes).
void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.method << ' ' << c.path << " -> " << c.status;
}

class Probes : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probes, Answer) {
  const ProbeCase& c = GetParam();
  auto router = NewRouter("korvane");
  ASSERT_TRUE(router) << router.error().Text();
  for (const auto& [name, state] : c.conditions) {
    if (state) {
      router->NewReadinessCondition(name)->SetConditionState(*state);
    } else {
      router->Conditions().Set(name, nullptr);
    }
  }
  http::Response res = Call(*router, c.method, c.path);
  EXPECT_EQ(res.status, c.status);
  if (c.status == 200 || c.status == 500) {
    EXPECT_EQ(res.body, c.body);
  }
  if (c.path == "/infoz" && c.status == 200) {
    EXPECT_EQ(res.headers.Get("Content-Type").value_or(""), "application/json");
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
  auto router = NewRouter("korvane");
  ASSERT_TRUE(router);
  auto service = router->NewReadinessCondition("service");
  EXPECT_EQ(Call(*router, "GET", "/readyz").status, 500);
  service->SetConditionState(true);
  EXPECT_EQ(Call(*router, "GET", "/readyz").status, 200);
  EXPECT_EQ(Call(*router, "GET", "/infoz").body,
            R"({"service_name":"korvane","readiness_conditions":{"service":true}})");
  service->SetConditionState(false);
  EXPECT_EQ(Call(*router, "GET", "/readyz").status, 500);

  // A second condition of the same name replaces the first.
  auto replacement = router->NewReadinessCondition("service");
  replacement->SetConditionState(true);
  EXPECT_EQ(Call(*router, "GET", "/readyz").status, 200);
}

TEST(HealthRouter, InfoEscapesNamesLikeEveryJSONOfTheService) {
  auto quoted = NewRouter("kor\"vane\\\n");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(Call(*quoted, "GET", "/infoz").body,
            R"({"service_name":"kor\"vane\\\n","readiness_conditions":{}})");

  auto odd = NewRouter("k<v>&\xff");
  ASSERT_TRUE(odd);
  http::Response res = Call(*odd, "GET", "/infoz");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"service_name":"k\u003cv\u003e\u0026\ufffd","readiness_conditions":{}})");
}

// Records the route name the request carried once routing is done.
std::string RouteNameOf(Router& router, const std::string& method, const std::string& path) {
  std::string seen = "<unset>";
  http::Request req = http::Request::Make(method, path);
  router.Serve(req);
  if (req.context.Find(kRouteNameKey) != nullptr) seen = GetRouteNameFromCtx(req);
  return seen;
}

TEST(HealthRouter, ProbeRoutesCarryTheirNames) {
  auto router = NewRouter("korvane");
  ASSERT_TRUE(router);
  EXPECT_EQ(RouteNameOf(*router, "GET", "/readyz"), "readyz");
  EXPECT_EQ(RouteNameOf(*router, "GET", "/livez"), "livez");
  EXPECT_EQ(RouteNameOf(*router, "GET", "/infoz"), "infoz");
  EXPECT_EQ(RouteNameOf(*router, "GET", "/nothing"), "<unset>");
}

TEST(HealthRouter, ConfiguredPathsGetALeadingSlashAndKeepTheirTextAsName) {
  auto router = NewRouterWithConfig("korvane", {"/about", "health/live", ""});
  ASSERT_TRUE(router);
  std::vector<std::string> patterns;
  for (const auto& r : router->Routes()) patterns.push_back(r.pattern);
  std::sort(patterns.begin(), patterns.end());
  EXPECT_EQ(patterns, (std::vector<std::string>{"/", "/about", "/health/live"}));
  EXPECT_EQ(Call(*router, "GET", "/health/live").status, 200);
  EXPECT_EQ(RouteNameOf(*router, "GET", "/health/live"), "health/live");
  EXPECT_EQ(RouteNameOf(*router, "GET", "/about"), "/about");
  // The readiness probe at the root path, named by its empty text falls back to the route key.
  EXPECT_EQ(RouteNameOf(*router, "GET", "/"), "/-GET");
}

TEST(RouteGroup, RegisteredRoutesRunNameThenGroupThenRouteMiddleware) {
  Router router("svc");
  std::vector<std::string> trace;
  auto record = [&trace](std::string label) -> http::Middleware {
    return [&trace, label](http::HandlerFunc next) {
      return [&trace, label, next](http::Request& req) {
        trace.push_back(label + ":" + GetRouteNameFromCtx(req));
        return next(req);
      };
    };
  };
  RouteGroup group = NewRouteGroup();
  group.WithMiddleware(record("group1"))
      .WithMiddleware(record("group2"))
      .WithMiddleware(
          [&router](http::HandlerFunc next) { return router.ReadinessMiddleware(std::move(next)); })
      .WithHandlerFunc("status", "GET", "status",
                       [&trace](http::Request& req) {
                         const auto& conditions = GetReadinessConditionsFromCtx(req);
                         trace.push_back("handler:" + std::to_string(conditions.Entries().size()));
                         return http::Response{204, {}, {}};
                       },
                       {record("route")})
      .WithHandlerFunc("/items/{id}", "PUT", "", [](http::Request&) { return http::Response{}; });
  router.NewReadinessCondition("service");
  ASSERT_TRUE(router.RegisterGroup(group));

  EXPECT_EQ(Call(router, "GET", "/status").status, 204);
  EXPECT_EQ(trace, (std::vector<std::string>{"group1:status", "group2:status", "route:status",
                                             "handler:1"}));
  EXPECT_EQ(RouteNameOf(router, "PUT", "/items/7"), "/items/{id}-PUT");
  EXPECT_EQ(Call(router, "GET", "/items/7").status, 405);

  // Routes added on the underlying router bypass names and conditions.
  router.Mux().Get("/plain", [](http::Request& req) {
    return http::Response::Text(
        200, std::to_string(GetReadinessConditionsFromCtx(req).Entries().size()));
  });
  EXPECT_EQ(Call(router, "GET", "/plain").body, "0");
  EXPECT_EQ(RouteNameOf(router, "GET", "/plain"), "<unset>");
}

TEST(RouteGroup, RouteWithHandlerObject) {
  struct Fixed : http::Handler {
    http::Response Serve(http::Request&) const override {
      return http::Response::Text(200, "object");
    }
  };
  Router router("svc");
  RouteGroup group;
  group.WithHandler("/o", "GET", "o", std::make_shared<Fixed>());
  ASSERT_TRUE(router.RegisterGroup(group));
  EXPECT_EQ(Call(router, "GET", "/o").body, "object");
}

TEST(RouteGroup, ValidationErrors) {
  Router router("svc");

  auto absent = router.RegisterGroup(nullptr);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().Text(), "route group validation error: nil object");
  EXPECT_TRUE(absent.error().Is(kErrRouteGroupValidation));

  RouteGroup empty = NewRouteGroup();
  empty.WithHandlerFunc("/x", "GET", "x", nullptr);  // without a function nothing is added
  auto none = router.RegisterGroup(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "route group validation error: no routes supplied");
  EXPECT_TRUE(none.error().Is(kErrRouteGroupValidation));

  RouteGroup handlerless;
  handlerless.handler_routes["/x"]["GET"] = HandlerRoute{"x", nullptr, nullptr, {}};
  auto missing = router.RegisterGroup(handlerless);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "route group validation error: no handler or handlerFunc for route[/x - GET]");
  EXPECT_TRUE(missing.error().Is(kErrRouteGroupValidation));

  // A refused group registers nothing.
  EXPECT_TRUE(router.Routes().empty());
}

TEST(RouteGroup, PreparesPaths) {
  EXPECT_EQ(PreparePath(""), "/");
  EXPECT_EQ(PreparePath("livez"), "/livez");
  EXPECT_EQ(PreparePath("/livez"), "/livez");
  EXPECT_EQ(PreparePath("health/live"), "/health/live");
}

TEST(ReadinessConditions, ReadFromContext) {
  http::Request req = http::Request::Make("GET", "/");
  EXPECT_TRUE(GetReadinessConditionsFromCtx(req).Entries().empty());
  req.context.Set(std::string(kReadinessConditionsKey), std::string("not conditions"));
  EXPECT_TRUE(GetReadinessConditionsFromCtx(req).Entries().empty());

  ReadinessConditions conditions;
  EXPECT_TRUE(conditions.AllReady());
  auto c = std::make_shared<ReadinessCondition>("service");
  conditions.Set("service", c);
  EXPECT_FALSE(conditions.GetConditionState("service"));
  EXPECT_FALSE(conditions.GetConditionState("unknown"));
  c->SetConditionState(true);
  EXPECT_TRUE(conditions.GetConditionState("service"));
  EXPECT_TRUE(conditions.AllReady());
}

}  // namespace
}  // namespace korvane::health
