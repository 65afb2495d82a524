/*
 * Sends real requests with HttpClient to a loopback TestHttpServer and checks both ends: the
 * result or error that Do returns, and the method, target, headers and body the server recorded.
 * The fixture removes the proxy variables and runs InitHttpClients once, before the first test,
 * and each test then builds its own client and server. RecordingTrace turns the connection
 * callbacks into a list of strings, so the tests can compare the order of lookup, connect and
 * reuse. The failure tests use a refusing port and a held reply to tell a refused connection from
 * a timeout.
 */
#include "metrics/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/loopback.hpp"
#include "support/test_http_server.hpp"

namespace korvane::metrics {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::RefusingPort;
using testsupport::TestHttpServer;

// Flattens the callbacks into one ordered list and folds their bool argument into the name, so a
// test can match a whole sequence at once. The overrides are noexcept: an exception out of
// emplace_back would end the process.
class RecordingTrace final : public ClientTrace {
 public:
  void DNSStart() noexcept override { events.emplace_back("DNSStart"); }
  void DNSDone() noexcept override { events.emplace_back("DNSDone"); }
  void ConnectStart() noexcept override { events.emplace_back("ConnectStart"); }
  void ConnectDone(bool ok) noexcept override {
    events.emplace_back(ok ? "ConnectDone" : "ConnectFailed");
  }
  void GotConn(bool reused) noexcept override {
    events.emplace_back(reused ? "GotConn(reused)" : "GotConn(new)");
  }
  std::vector<std::string> events;
};

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loopback requests must not wander off to a proxy of the environment.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    // A fatal assertion returns from the function it stands in, so it only compiles where the
    // function returns void, as here.
    ASSERT_TRUE(InitHttpClients());
  }

  // Uses EXPECT because the function returns a value. After a failed Create the test gets null,
  // already marked as failed.
  std::unique_ptr<HttpClient> Client(std::chrono::milliseconds timeout = 5s) {
    auto c = HttpClient::Create(timeout);
    EXPECT_TRUE(c.has_value());
    return c ? std::move(*c) : nullptr;
  }
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReturnsTheResponse) {
  // Only a PUT earns 201, so the status check below also shows that the method arrived.
  TestHttpServer server([](const TestHttpServer::Received& r) {
    return TestHttpServer::Reply{.status = r.method == "PUT" ? 201 : 500, .body = "answer"};
  });
  auto c = Client();
  HttpRequest req{.method = "PUT", .url = server.Url("/api/status?x=1"), .body = "{\"a\":1}"};
  req.headers.Set("Content-Type", "application/json");
  // An empty value must still be sent; a dropped header would read as "<absent>" below.
  req.headers.Set("X-Empty", "");
  auto res = c->Do(req);
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "answer");
  EXPECT_EQ(res->headers.Get("x-test"), "yes");

  const auto received = server.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "PUT");
  EXPECT_EQ(received[0].target, "/api/status?x=1");
  EXPECT_EQ(received[0].body, "{\"a\":1}");
  EXPECT_EQ(received[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(received[0].Header("X-Empty"), "");
  // The client must not ask for a 100-continue round trip before it sends the body.
  EXPECT_EQ(received[0].Header("Expect"), "<absent>");
}

TEST_F(HttpClientTest, MethodsWithAndWithoutBodies) {
  TestHttpServer server;
  auto c = Client();
  struct Case {
    std::string method, body, content_length;
  };
  // An empty body is announced as length 0 for POST and PUT, but gets no Content-Length for GET
  // and DELETE. A non-empty body has its length sent whatever the method, even for GET. The empty
  // method goes out as GET.
  const std::vector<Case> cases = {
      {"GET", "", "<absent>"},    {"", "", "<absent>"}, {"POST", "", "0"},     {"PUT", "", "0"},
      {"DELETE", "", "<absent>"}, {"DELETE", "x", "1"}, {"PATCH", "abc", "3"}, {"GET", "q", "1"},
  };
  for (const auto& k : cases) {
    auto res = c->Do({.method = k.method, .url = server.Url("/m"), .body = k.body});
    ASSERT_TRUE(res.has_value()) << k.method << ": " << res.error().Text();
    // One server collects the requests of all the cases, so the last entry is the one just
    // answered.
    const auto r = server.Requests().back();
    EXPECT_EQ(r.method, k.method.empty() ? "GET" : k.method);
    EXPECT_EQ(r.body, k.body) << k.method;
    EXPECT_EQ(r.Header("Content-Length"), k.content_length) << k.method;
    // No default form type: the caller chooses the content type.
    EXPECT_EQ(r.Header("Content-Type"), "<absent>") << k.method;
  }
  // The space would split the request line, so the method is refused with an error.
  auto bad = c->Do({.method = "PU T", .url = server.Url("/m")});
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().Text(), HasSubstr("invalid method"));
}

TEST_F(HttpClientTest, ReusesOneConnectionAndTracesItsPhases) {
  TestHttpServer server;
  auto c = Client();
  RecordingTrace first, second;
  ASSERT_TRUE(c->Do({.method = "PUT", .url = server.Url("/a"), .body = "1", .trace = &first}));
  ASSERT_TRUE(c->Do({.method = "PUT", .url = server.Url("/b"), .body = "2", .trace = &second}));
  // The second request must find the first one's connection, so its trace has no connect phase at
  // all.
  EXPECT_EQ(server.ConnectionCount(), 1);
  // An IP literal needs no lookup.
  EXPECT_THAT(first.events, ElementsAre("ConnectStart", "ConnectDone", "GotConn(new)"));
  EXPECT_THAT(second.events, ElementsAre("GotConn(reused)"));
}

TEST_F(HttpClientTest, TracesTheLookupOfAHostName) {
  TestHttpServer server;
  auto c = Client();
  RecordingTrace trace;
  auto res =
      c->Do({.url = "http://localhost:" + std::to_string(server.Port()) + "/", .trace = &trace});
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  // A host name can resolve to several addresses, and failed attempts may then add events. Five is
  // the least for one address: lookup start and end, connect start and end, and GotConn. Hence
  // only the first three and the last are compared.
  ASSERT_GE(trace.events.size(), 5u);
  EXPECT_EQ(trace.events[0], "DNSStart");
  EXPECT_EQ(trace.events[1], "DNSDone");
  EXPECT_EQ(trace.events[2], "ConnectStart");
  EXPECT_EQ(trace.events.back(), "GotConn(new)");
}

TEST_F(HttpClientTest, RefusedConnectionIsAnErrorAndTracedAsFailedAttempt) {
  RefusingPort refusing;
  auto c = Client();
  RecordingTrace trace;
  const std::string url = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/x";
  auto res = c->Do({.method = "PUT", .url = url, .body = "x", .trace = &trace});
  ASSERT_FALSE(res.has_value());
  // The error text opens with the method and the quoted URL, so a log line tells which request
  // failed; the cause follows.
  EXPECT_THAT(res.error().Text(), StartsWith("PUT \"" + url + "\": "));
  EXPECT_FALSE(res.error().Is(kErrHttpTimeout));
  // No GotConn follows a failed attempt, as the request never had a connection.
  EXPECT_THAT(trace.events, ElementsAre("ConnectStart", "ConnectFailed"));
}

TEST_F(HttpClientTest, TimeOutCoversTheWholeRequest) {
  // The server holds its reply back, so the request can only end through the client's own limit.
  TestHttpServer server(
      [](const TestHttpServer::Received&) { return TestHttpServer::Reply{.hold = true}; });
  auto c = Client(150ms);
  EXPECT_EQ(c->Timeout(), 150ms);
  const auto begin = std::chrono::steady_clock::now();
  auto res = c->Do({.method = "PUT", .url = server.Url("/slow"), .body = "x"});
  const auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Is(kErrHttpTimeout)) << res.error().Text();
  // The lower bound leaves 10 ms for timer granularity below the limit of 150 ms; the upper one is
  // wide so that a loaded machine does not fail the test.
  EXPECT_GE(took, 140ms);
  EXPECT_LT(took, 5s);
}

}  // namespace
}  // namespace korvane::metrics
