#include "devicestatus/sender_http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "chainmonitoring/chainmonitoring.hpp"
#include "common/wait_group.hpp"
#include "http/server.hpp"
#include "logging/testing.hpp"

namespace korvane::devicestatus {
namespace {

using namespace std::chrono_literals;
using logging::Level;
using SteadyClock = std::chrono::steady_clock;

// The receiving endpoint: a real HTTP server on 127.0.0.1 that records every request and answers
// with the chosen status, or holds requests until released.
class StatusSink {
 public:
  struct Seen {
    std::string method;
    std::string path;
    std::string contentType;
    std::string authorization;
    std::string body;
    std::string remote;
  };

  explicit StatusSink(int port = 0, int threads = 2) {
    http::ServerOptions options;
    options.threads = threads;
    options.shutdown_timeout = 5s;
    server_ = http::Server::start(
        wg_, "127.0.0.1", port, [this](http::Request& req) { return serve(req); }, options);
  }
  ~StatusSink() { stop(); }

  void stop() {
    release();
    if (!server_) return;
    server_->shutdown();
    server_.reset();
    wg_.wait();
  }

  std::uint16_t port() const { return server_ ? server_->port() : 0; }
  std::string url(std::string_view userinfo = "") const {
    return fmt::format("http://{}127.0.0.1:{}/api/status", userinfo, port());
  }

  void answer(int status) {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Waits until `n` requests have arrived.
  bool waitArrived(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return seen_.size() >= n; });
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Distinct TCP connections the requests came over.
  std::size_t connections() const {
    std::lock_guard lock(mu_);
    std::set<std::string> remotes;
    for (const auto& s : seen_) remotes.insert(s.remote);
    return remotes.size();
  }

 private:
  http::Response serve(http::Request& req) {
    std::unique_lock lock(mu_);
    seen_.push_back(
        {req.method, req.path, std::string(req.headers.get("Content-Type").value_or("")),
         std::string(req.headers.get("Authorization").value_or("")), req.body, req.remote_address});
    cv_.notify_all();
    // Held requests are answered when released, at the latest after 5 s.
    cv_.wait_for(lock, 5s, [&] { return !held_; });
    http::Response res;
    res.status = status_;
    return res;
  }

  WaitGroup wg_;
  std::shared_ptr<http::Server> server_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int status_ = 204;
  bool held_ = false;
  std::vector<Seen> seen_;
};

// A port on 127.0.0.1 that refuses connections while this object lives: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t port() const { return port_; }
  std::string url(std::string_view userinfo = "") const {
    return fmt::format("http://{}127.0.0.1:{}/api/status", userinfo, port_);
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

DeviceStatus document(int n = 1) {
  DeviceStatus status = NewDHSStatus("94801234567", "2025-05-09T11:11:01.123Z", true, 2);
  AddProperty(status, "ETH_EMS_Coach_number", std::to_string(n));
  AddProperty(status, "ETH_EMS_Note", "<a&b>");
  return status;
}

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override { chainmonitoring::ResetForTesting(); }
  void TearDown() override { chainmonitoring::ResetForTesting(); }

  std::unique_ptr<HttpStatusSender> sender(std::string endpoint,
                                           std::chrono::milliseconds timeout = 1s) {
    auto created = HttpStatusSender::Create(std::move(endpoint), {.requestTimeout = timeout});
    EXPECT_TRUE(created.has_value());
    return created ? std::move(*created) : nullptr;
  }

  std::size_t count(Level level, std::string_view message) const {
    const auto records = logs.records();
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](auto& r) {
      return r.level == level && r.message == message;
    }));
  }
  std::vector<logging::LogCapture::Record> at(Level level) const {
    std::vector<logging::LogCapture::Record> found;
    for (auto& r : logs.records()) {
      if (r.level == level) found.push_back(r);
    }
    return found;
  }
  static std::uint64_t histogramCount(std::string_view title) {
    return chainmonitoring::Histogram(title)->GetCount();
  }

  logging::LogCapture logs{Level::trace};
};

TEST_F(SenderTest, PutsTheCompactJsonDocument) {
  StatusSink sink;
  auto s = sender(sink.url());
  s->Send(document(7));
  const auto seen = sink.seen();
  ASSERT_EQ(seen.size(), 1u);
  const auto& req = seen[0];
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.path, "/api/status");
  EXPECT_EQ(req.contentType, "application/json");
  EXPECT_EQ(req.body, ToJSON(document(7)));
  EXPECT_NE(req.body.find("\\u003ca\\u0026b\\u003e"), std::string::npos);
  EXPECT_TRUE(logs.contains(Level::debug, "Message sent to " + sink.url() + ", response code 204"));
  EXPECT_TRUE(at(Level::warning).empty());
  EXPECT_TRUE(at(Level::error).empty());
}

TEST_F(SenderTest, OnlyTwoHundredAndTwoHundredFourAreAccepted) {
  StatusSink sink;
  auto s = sender(sink.url());
  struct Case {
    int status;
    bool warned;
    const char* traceError;  // empty when the trace records the send
  };
  const Case cases[] = {
      {200, false, ""}, {204, false, ""}, {201, true, ""},
      {404, true, ""},  {500, true, ""},  {302, true, "not interested in response code 302"},
  };
  for (const auto& c : cases) {
    sink.answer(c.status);
    const std::size_t before = sink.seen().size();
    s->Send(document());
    EXPECT_EQ(sink.seen().size(), before + 1) << "sent once, never again: " << c.status;
    const std::string warning =
        fmt::format("Receiver didn't accept our message, response {}", c.status);
    EXPECT_EQ(count(Level::warning, warning), c.warned ? 1u : 0u) << c.status;
    EXPECT_EQ(count(Level::debug,
                    fmt::format("Message sent to {}, response code {}", sink.url(), c.status)),
              1u);
    EXPECT_EQ(s->ErrorCounter(), 0);
  }
  const auto traceFailures = [&] {
    std::vector<std::string> errors;
    for (const auto& r : at(Level::debug)) {
      if (r.message == "Cannot end HTTP client trace for request to " + sink.url()) {
        errors.push_back(r.field("error").value_or(""));
      }
    }
    return errors;
  }();
  EXPECT_EQ(traceFailures, std::vector<std::string>{"not interested in response code 302"});
  EXPECT_TRUE(at(Level::error).empty());
  // Every answered send was timed by its status class; 302 is not recorded.
  EXPECT_EQ(histogramCount("ToKAVU_Korvane_2xx"), 3u);
  EXPECT_EQ(histogramCount("ToKAVU_Korvane_4xx"), 1u);
  EXPECT_EQ(histogramCount("ToKAVU_Korvane_5xx"), 1u);
}

TEST_F(SenderTest, KeepsOneConnectionForManyDocuments) {
  StatusSink sink;
  auto s = sender(sink.url());
  for (int i = 0; i < 5; ++i) s->Send(document(i));
  ASSERT_EQ(sink.seen().size(), 5u);
  EXPECT_EQ(sink.connections(), 1u);
  EXPECT_EQ(histogramCount("ToKAVU_Korvane_2xx"), 5u);
}

TEST_F(SenderTest, FailureLoggingStopsAfterSixAndResumesAfterAResponse) {
  RefusingPort down;
  const std::string failed = "Failed to send content to " + down.url();
  const std::string tooMany =
      "Too many attempts to send content to " + down.url() + ", logging is stopped";
  auto s = sender(down.url());
  const int expectedCounter[] = {1, 2, 3, 4, 5, 6, 6, 6};
  for (int i = 0; i < 8; ++i) {
    s->Send(document(i));
    EXPECT_EQ(s->ErrorCounter(), expectedCounter[i]) << "after send " << i + 1;
  }
  EXPECT_EQ(count(Level::error, failed), 5u);
  EXPECT_EQ(count(Level::error, tooMany), 1u);
  EXPECT_EQ(at(Level::error).size(), 6u);
  for (const auto& r : at(Level::error)) {
    EXPECT_NE(r.field("error").value_or("").find(down.url()), std::string::npos);
  }
  // A failed send is not timed.
  EXPECT_EQ(histogramCount("ToKAVU_Korvane_2xx"), 0u);

  // The endpoint comes up on the same port: one response resets the counter.
  const std::uint16_t port = down.port();
  down.close();
  {
    StatusSink sink(port);
    ASSERT_EQ(sink.port(), port);
    sink.answer(500);
    s->Send(document());
    EXPECT_EQ(s->ErrorCounter(), 0);
    EXPECT_EQ(sink.seen().size(), 1u);
  }
  s->Send(document());  // down again: logged again
  EXPECT_EQ(count(Level::error, failed), 6u);
  EXPECT_EQ(s->ErrorCounter(), 1);
}

TEST_F(SenderTest, SlowEndpointCostsOneRequestLimitPerDocument) {
  StatusSink sink(0, 4);
  sink.hold();
  constexpr auto limit = 200ms;
  auto s = sender(sink.url(), limit);
  for (int i = 0; i < 3; ++i) {
    const auto start = SteadyClock::now();
    s->Send(document(i));
    const auto took = SteadyClock::now() - start;
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + 700ms);
  }
  sink.release();
  EXPECT_EQ(count(Level::error, "Failed to send content to " + sink.url()), 3u);
  EXPECT_EQ(sink.seen().size(), 3u);
}

TEST_F(SenderTest, CredentialsNeverAppearInLogLines) {
  RefusingPort down;
  StatusSink sink;
  auto up = sender(sink.url("korvane:s3cret@"));
  auto refused = sender(down.url("korvane:s3cret@"));
  auto invalid = sender("http://korvane:s3cret@host/%zz");
  up->Send(document());
  refused->Send(document());
  invalid->Send(document());

  // The credentials still reach the endpoint.
  ASSERT_EQ(sink.seen().size(), 1u);
  EXPECT_EQ(sink.seen()[0].authorization, "Basic a29ydmFuZTpzM2NyZXQ=");
  EXPECT_TRUE(logs.contains(
      Level::debug, "Message sent to " + sink.url("korvane:xxxxx@") + ", response code 204"));
  EXPECT_TRUE(
      logs.contains(Level::error, "Failed to send content to " + down.url("korvane:xxxxx@")));
  const auto records = logs.records();
  const auto invalidRecord = std::find_if(records.begin(), records.end(), [](auto& r) {
    return r.message == "Failed to create HTTP PUT request";
  });
  ASSERT_NE(invalidRecord, records.end());
  EXPECT_EQ(invalidRecord->field("error"),
            R"(parse "http://korvane:xxxxx@host/%zz": invalid URL escape "%zz")");
  for (const auto& r : records) {
    EXPECT_EQ(r.message.find("s3cret"), std::string::npos) << r.message;
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find("s3cret"), std::string::npos) << f.value;
  }
  EXPECT_NE(std::find_if(records.begin(), records.end(),
                         [&](auto& r) {
                           return r.field("error").value_or("").find(down.url("korvane:xxxxx@")) !=
                                  std::string::npos;
                         }),
            records.end());
}

TEST_F(SenderTest, UnbuildableEndpointNeverSendsNorCounts) {
  auto s = sender("http://127.0.0.1:1/%zz");
  for (int i = 0; i < 7; ++i) s->Send(document(i));
  EXPECT_EQ(count(Level::error, "Failed to create HTTP PUT request"), 7u);
  EXPECT_EQ(at(Level::error).size(), 7u);
  EXPECT_EQ(s->ErrorCounter(), 0);
}

TEST_F(SenderTest, EndpointWithoutHttpSchemeOrHostFailsWithoutResponse) {
  StatusSink sink;  // listening, so a guessed scheme would reach it
  const std::string port = std::to_string(sink.port());
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(PUT "": unsupported protocol scheme "")"},
      {"127.0.0.1/api/status", R"(PUT "127.0.0.1/api/status": unsupported protocol scheme "")"},
      {"localhost:" + port + "/api/status",
       "PUT \"localhost:" + port + "/api/status\": unsupported protocol scheme \"localhost\""},
      {"ftp://127.0.0.1:" + port + "/x",
       "PUT \"ftp://127.0.0.1:" + port + "/x\": unsupported protocol scheme \"ftp\""},
      {"http:/api/status", R"(PUT "http:/api/status": http: no Host in request URL)"},
  };
  for (const auto& [endpoint, error] : cases) {
    auto s = sender(endpoint);
    s->Send(document());
    EXPECT_EQ(s->ErrorCounter(), 1) << endpoint;
    const auto errors = at(Level::error);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().message, "Failed to send content to " + endpoint);
    EXPECT_EQ(errors.back().field("error"), error);
  }
  EXPECT_TRUE(sink.seen().empty());
}

TEST_F(SenderTest, ShutdownLetsTheRequestInFlightFinishAndDropsTheQueue) {
  StatusSink sink;
  sink.hold();
  DeviceStatusQueue queue(kDeviceStatusQueueCapacity);
  std::stop_source stop;
  WaitGroup wg;
  wg.go([&] { SenderHTTP(stop.get_token(), sink.url(), queue, {.requestTimeout = 5s}); });

  std::stop_source producer;
  ASSERT_TRUE(queue.push(document(1), producer.get_token()));
  ASSERT_TRUE(sink.waitArrived(1));
  ASSERT_TRUE(queue.push(document(2), producer.get_token()));
  stop.request_stop();
  sink.release();
  wg.wait();

  EXPECT_EQ(sink.seen().size(), 1u);
  const auto records = logs.records();
  const auto sent = std::find_if(records.begin(), records.end(), [&](auto& r) {
    return r.message == "Message sent to " + sink.url() + ", response code 204";
  });
  const auto shutdown = std::find_if(records.begin(), records.end(), [](auto& r) {
    return r.level == Level::info && r.message == "Shutting down sender";
  });
  ASSERT_NE(sent, records.end());
  ASSERT_NE(shutdown, records.end());
  EXPECT_LT(sent, shutdown);
  EXPECT_TRUE(at(Level::error).empty());
  EXPECT_EQ(histogramCount("ToKAVU_Korvane_2xx"), 1u);
}

TEST_F(SenderTest, WorkerSendsQueuedDocumentsInOrderUntilStopped) {
  StatusSink sink;
  DeviceStatusQueue queue(kDeviceStatusQueueCapacity);
  std::stop_source stop;
  WaitGroup wg;
  wg.go([&] { SenderHTTP(stop.get_token(), sink.url(), queue); });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.push(document(i), stop.get_token()));
  ASSERT_TRUE(sink.waitArrived(3));
  stop.request_stop();
  wg.wait();
  const auto seen = sink.seen();
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i].body, ToJSON(document(i)));
  EXPECT_EQ(count(Level::info, "Shutting down sender"), 1u);
}

}  // namespace
}  // namespace korvane::devicestatus
