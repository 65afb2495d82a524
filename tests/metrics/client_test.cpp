#include "metrics/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stop_token>
#include <string>

#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/testing.hpp"
#include "metrics/metrics.hpp"
#include "metrics/testing.hpp"
#include "support/loopback.hpp"
#include "support/test_http_server.hpp"

namespace korvane::metrics {
namespace {

using namespace std::chrono_literals;
using chainmonitoring::kPrefixToKavu;
using ::testing::HasSubstr;
using testsupport::RefusingPort;
using testsupport::TestHTTPServer;

long Rate(std::string_view subtitle) {
  // Looking a rate up creates it at zero when it is missing, which is all these tests need.
  auto r = chainmonitoring::Rate("ToKAVU_HTTP", subtitle);
  return r ? static_cast<long>(r->GetValue()) : -1;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    ResetForTesting();
    chainmonitoring::ResetForTesting();
    ASSERT_TRUE(Configure(stop_.get_token(), wg_, Config{true, PrometheusConfig{9100, true}},
                          std::nullopt));
    auto c = http::Client::Create(5s);
    ASSERT_TRUE(c.has_value());
    http_ = std::move(*c);
  }
  void TearDown() override {
    stop_.request_stop();
    wg_.Wait();
    ResetForTesting();
    chainmonitoring::ResetForTesting();
  }

  std::string SendLine(std::string_view host, std::string_view path, std::string_view status,
                       int count = 1) {
    return fmt::format(
        "http_send_count{{host=\"{}\",method=\"PUT\",path=\"{}\",status=\"{}\"}} {}\n", host, path,
        status, count);
  }

  std::stop_source stop_;
  WaitGroup wg_;
  std::unique_ptr<http::Client> http_;
};

TEST_F(ClientTest, CountsAnsweredRequestsWithTheirStatus) {
  TestHTTPServer server([](const TestHTTPServer::Received& r) {
    return TestHTTPServer::Reply{.status = r.target == "/api/status/" ? 204 : 500};
  });
  Client client = NewClient(kPrefixToKavu, *http_);
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());

  auto ok = client.Do({.method = "PUT", .url = server.URL("/api/status/"), .body = "{}"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->status, 204);
  auto failed = client.Do({.method = "PUT", .url = server.URL("/broken"), .body = "{}"});
  ASSERT_TRUE(failed.has_value());  // a 500 is an answer, not an error
  EXPECT_EQ(failed->status, 500);

  EXPECT_EQ(Rate("api_status_PUT_204"), 1);
  EXPECT_EQ(Rate("broken_PUT_500"), 1);
  const std::string text = ExpositionText();
  EXPECT_THAT(text, HasSubstr(SendLine(host, "/api/status/", "204")));
  EXPECT_THAT(text, HasSubstr(SendLine(host, "/broken", "500")));
  EXPECT_THAT(text, HasSubstr("# TYPE http_send_time_seconds histogram\n"));
  EXPECT_THAT(text, HasSubstr("http_send_time_seconds_count{host=\"" + host +
                              "\",method=\"PUT\",path=\"/broken\",status=\"500\"} 1\n"));
  // A loopback answer falls below the largest bound.
  EXPECT_THAT(text, HasSubstr("http_send_time_seconds_bucket{host=\"" + host +
                              "\",method=\"PUT\",path=\"/broken\",status=\"500\",le=\"10\"} 1\n"));
}

TEST_F(ClientTest, RequestsWithoutAnswerCountAs418AndReturnTheError) {
  RefusingPort refusing;
  TestHTTPServer silent(
      [](const TestHTTPServer::Received&) { return TestHTTPServer::Reply{.hold = true}; });
  Client client = NewClient(kPrefixToKavu, *http_);
  const std::string refused_host = "127.0.0.1:" + std::to_string(refusing.Port());

  auto refused = client.Do({.method = "PUT", .url = "http://" + refused_host + "/in", .body = "x"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Text(), HasSubstr("PUT \"http://" + refused_host + "/in\""));

  http_->SetTimeout(100ms);
  auto timed_out = client.Do({.method = "PUT", .url = silent.URL("/in"), .body = "x"});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(timed_out.error().Is(http::kErrTimeout));

  EXPECT_EQ(Rate("in_PUT_418"), 2);
  const std::string text = ExpositionText();
  EXPECT_THAT(text, HasSubstr(SendLine(refused_host, "/in", "418")));
  EXPECT_THAT(text,
              HasSubstr(SendLine("127.0.0.1:" + std::to_string(silent.Port()), "/in", "418")));
}

TEST_F(ClientTest, SendsButCountsNothingWhenUnconfigured) {
  ResetForTesting();
  TestHTTPServer server;
  Client client = NewClient(kPrefixToKavu, *http_);
  auto res = client.Do({.method = "PUT", .url = server.URL("/x"), .body = "{}"});
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(Rate("x_PUT_200"), 0);
  EXPECT_THAT(ExpositionText(), ::testing::Not(HasSubstr("http_send_count")));
}

TEST_F(ClientTest, PreparedSendsAreCountedLikeAnyOther) {
  TestHTTPServer server([](const TestHTTPServer::Received& r) {
    return TestHTTPServer::Reply{.status = r.body == "bad" ? 500 : 204};
  });
  Client client = NewClient(kPrefixToKavu, *http_);
  ASSERT_TRUE(client.Prepare("PUT", server.URL("/api/status/"), {}));
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  for (const char* body : {"{}", "{}", "bad"}) ASSERT_TRUE(client.Send(body));

  EXPECT_EQ(Rate("api_status_PUT_204"), 2);
  EXPECT_EQ(Rate("api_status_PUT_500"), 1);
  const std::string text = ExpositionText();
  EXPECT_THAT(text, HasSubstr(SendLine(host, "/api/status/", "204", 2)));
  EXPECT_THAT(text, HasSubstr(SendLine(host, "/api/status/", "500")));
  EXPECT_THAT(text, HasSubstr("http_send_time_seconds_count{host=\"" + host +
                              "\",method=\"PUT\",path=\"/api/status/\",status=\"204\"} 2\n"));

  // A new configuration is picked up by the next send.
  ResetForTesting();
  chainmonitoring::ResetForTesting();
  ASSERT_TRUE(
      Configure(stop_.get_token(), wg_, Config{true, PrometheusConfig{9100, true}}, std::nullopt));
  ASSERT_TRUE(client.Send("{}"));
  EXPECT_EQ(Rate("api_status_PUT_204"), 1);
  EXPECT_THAT(ExpositionText(), HasSubstr(SendLine(host, "/api/status/", "204")));
}

TEST_F(ClientTest, EndpointsWithoutHTTPSchemeOrHostAreSendsWithoutResponse) {
  TestHTTPServer server;  // listening, so a guessed scheme would reach it
  const std::string port = std::to_string(server.Port());
  Client client = NewClient(kPrefixToKavu, *http_);
  // Through Do, and prepared.
  auto done = client.Do({.method = "PUT", .url = "127.0.0.1:" + port + "/in", .body = "{}"});
  ASSERT_FALSE(done.has_value());
  EXPECT_THAT(done.error().Text(), HasSubstr("unsupported protocol scheme"));
  ASSERT_TRUE(client.Prepare("PUT", "http:/in", {}));
  ASSERT_FALSE(client.Send("{}").has_value());

  EXPECT_TRUE(server.Requests().empty());
  const std::string text = ExpositionText();
  EXPECT_THAT(text, HasSubstr(SendLine("", "127.0.0.1:" + port + "/in", "418")));
  EXPECT_THAT(text, HasSubstr(SendLine("", "/in", "418")));
  EXPECT_EQ(Rate("127.0.0.1_" + port + "_in_PUT_418"), 1);
  EXPECT_EQ(Rate("in_PUT_418"), 1);
}

TEST_F(ClientTest, LabelsNeverCarryThePassword) {
  TestHTTPServer server;
  Client client = NewClient(kPrefixToKavu, *http_);
  const std::string url =
      "http://kavu:S3cretPw@127.0.0.1:" + std::to_string(server.Port()) + "/S3cretPw/x";
  ASSERT_TRUE(client.Do({.method = "PUT", .url = url, .body = "{}"}));
  ASSERT_TRUE(client.Prepare("PUT", url, {}));
  ASSERT_TRUE(client.Send("{}"));
  ASSERT_EQ(server.Requests().size(), 2u);
  const std::string text = ExpositionText();
  EXPECT_THAT(text, HasSubstr(SendLine("127.0.0.1:" + std::to_string(server.Port()), "/xxxxx/x",
                                       "200", 2)));
  EXPECT_EQ(text.find("S3cretPw"), std::string::npos);
  EXPECT_EQ(Rate("xxxxx_x_PUT_200"), 2);
}

}  // namespace
}  // namespace korvane::metrics
