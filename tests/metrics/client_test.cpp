#include "metrics/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stop_token>
#include <string>

#include "chainmonitoring/chainmonitoring.hpp"
#include "metrics/metrics.hpp"
#include "test_http_server.hpp"

namespace korvane::metrics {
namespace {

using namespace std::chrono_literals;
using chainmonitoring::PrefixToKavu;
using ::testing::HasSubstr;
using testing::RefusingPort;
using testing::TestHttpServer;

long rate(std::string_view subtitle) {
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
    auto c = HttpClient::Create(5s);
    ASSERT_TRUE(c.has_value());
    http_ = std::move(*c);
  }
  void TearDown() override {
    stop_.request_stop();
    wg_.wait();
    ResetForTesting();
    chainmonitoring::ResetForTesting();
  }

  std::string sendLine(std::string_view host, std::string_view path, std::string_view status) {
    return fmt::format(
        "http_send_count{{host=\"{}\",method=\"PUT\",path=\"{}\",status=\"{}\"}} 1\n", host, path,
        status);
  }

  std::stop_source stop_;
  WaitGroup wg_;
  std::unique_ptr<HttpClient> http_;
};

TEST_F(ClientTest, CountsAnsweredRequestsWithTheirStatus) {
  TestHttpServer server([](const TestHttpServer::Received& r) {
    return TestHttpServer::Reply{.status = r.target == "/api/status/" ? 204 : 500};
  });
  Client client = NewClient(PrefixToKavu, *http_);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());

  auto ok = client.Do({.method = "PUT", .url = server.url("/api/status/"), .body = "{}"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->status, 204);
  auto failed = client.Do({.method = "PUT", .url = server.url("/broken"), .body = "{}"});
  ASSERT_TRUE(failed.has_value());  // a 500 is an answer, not an error
  EXPECT_EQ(failed->status, 500);

  EXPECT_EQ(rate("api_status_PUT_204"), 1);
  EXPECT_EQ(rate("broken_PUT_500"), 1);
  const std::string text = ExpositionText();
  EXPECT_THAT(text, HasSubstr(sendLine(host, "/api/status/", "204")));
  EXPECT_THAT(text, HasSubstr(sendLine(host, "/broken", "500")));
  EXPECT_THAT(text, HasSubstr("# TYPE http_send_time_seconds histogram\n"));
  EXPECT_THAT(text, HasSubstr("http_send_time_seconds_count{host=\"" + host +
                              "\",method=\"PUT\",path=\"/broken\",status=\"500\"} 1\n"));
  // A loopback answer falls below the largest bound.
  EXPECT_THAT(text, HasSubstr("http_send_time_seconds_bucket{host=\"" + host +
                              "\",method=\"PUT\",path=\"/broken\",status=\"500\",le=\"10\"} 1\n"));
}

TEST_F(ClientTest, RequestsWithoutAnswerCountAs418AndReturnTheError) {
  RefusingPort refusing;
  TestHttpServer silent(
      [](const TestHttpServer::Received&) { return TestHttpServer::Reply{.hold = true}; });
  Client client = NewClient(PrefixToKavu, *http_);
  const std::string refusedHost = "127.0.0.1:" + std::to_string(refusing.port());

  auto refused = client.Do({.method = "PUT", .url = "http://" + refusedHost + "/in", .body = "x"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().text(), HasSubstr("PUT \"http://" + refusedHost + "/in\""));

  http_->SetTimeout(100ms);
  auto timedOut = client.Do({.method = "PUT", .url = silent.url("/in"), .body = "x"});
  ASSERT_FALSE(timedOut.has_value());
  EXPECT_TRUE(timedOut.error().is(ErrHttpTimeout));

  EXPECT_EQ(rate("in_PUT_418"), 2);
  const std::string text = ExpositionText();
  EXPECT_THAT(text, HasSubstr(sendLine(refusedHost, "/in", "418")));
  EXPECT_THAT(text,
              HasSubstr(sendLine("127.0.0.1:" + std::to_string(silent.port()), "/in", "418")));
}

TEST_F(ClientTest, SendsButCountsNothingWhenUnconfigured) {
  ResetForTesting();
  TestHttpServer server;
  Client client = NewClient(PrefixToKavu, *http_);
  auto res = client.Do({.method = "PUT", .url = server.url("/x"), .body = "{}"});
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(rate("x_PUT_200"), 0);
  EXPECT_THAT(ExpositionText(), ::testing::Not(HasSubstr("http_send_count")));
}

}  // namespace
}  // namespace korvane::metrics
