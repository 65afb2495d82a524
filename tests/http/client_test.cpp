#include "http/client.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.hpp"
#include "support/scoped_env.hpp"
#include "support/test_http_server.hpp"

namespace korvane::http {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::RefusingPort;
using testsupport::TestHTTPServer;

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

// An endpoint on 127.0.0.1 that reads one request per connection and then answers with whatever
// its script writes on the socket (a huge body, a slow one, endless headers).
class ScriptedEndpoint {
 public:
  explicit ScriptedEndpoint(std::function<void(int fd)> script) : script_(std::move(script)) {
    listen_ = testsupport::detail::BindLoopback(SOCK_STREAM, 0, port_);
    ::listen(listen_, 4);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedEndpoint() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  std::string URL(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Writes all of `data`; false when the peer has gone.
  static bool Write(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      const int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && ::recv(conn, &c, 1, 0) == 1) head += c;
      if (const auto cl = head.find("Content-Length: "); cl != std::string::npos) {
        for (std::size_t left = std::stoul(head.substr(cl + 16)); left > 0; --left) {
          if (::recv(conn, &c, 1, 0) != 1) break;
        }
      }
      script_(conn);
      ::close(conn);
    }
  }

  std::function<void(int)> script_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class HTTPClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::UnsetProxyVariables();
    ASSERT_TRUE(InitClients());
  }

  std::unique_ptr<Client> NewClient(std::chrono::milliseconds timeout = 5s) {
    auto c = Client::Create(timeout);
    EXPECT_TRUE(c.has_value());
    return c ? std::move(*c) : nullptr;
  }
};

TEST_F(HTTPClientTest, SendsMethodHeadersAndBodyAndReturnsTheResponse) {
  TestHTTPServer server([](const TestHTTPServer::Received& r) {
    return TestHTTPServer::Reply{.status = r.method == "PUT" ? 201 : 500, .body = "answer"};
  });
  auto c = NewClient();
  ClientRequest req{.method = "PUT", .url = server.URL("/api/status?x=1"), .body = "{\"a\":1}"};
  req.headers.Set("Content-Type", "application/json");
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
  EXPECT_EQ(received[0].Header("Expect"), "<absent>");
}

TEST_F(HTTPClientTest, MethodsWithAndWithoutBodies) {
  TestHTTPServer server;
  auto c = NewClient();
  struct Case {
    std::string method, body, content_length;
  };
  const std::vector<Case> cases = {
      {"GET", "", "<absent>"},    {"", "", "<absent>"}, {"POST", "", "0"},     {"PUT", "", "0"},
      {"DELETE", "", "<absent>"}, {"DELETE", "x", "1"}, {"PATCH", "abc", "3"}, {"GET", "q", "1"},
  };
  for (const auto& k : cases) {
    auto res = c->Do({.method = k.method, .url = server.URL("/m"), .body = k.body});
    ASSERT_TRUE(res.has_value()) << k.method << ": " << res.error().Text();
    const auto r = server.Requests().back();
    EXPECT_EQ(r.method, k.method.empty() ? "GET" : k.method);
    EXPECT_EQ(r.body, k.body) << k.method;
    EXPECT_EQ(r.Header("Content-Length"), k.content_length) << k.method;
    // No default form type: the caller chooses the content type.
    EXPECT_EQ(r.Header("Content-Type"), "<absent>") << k.method;
  }
  auto bad = c->Do({.method = "PU T", .url = server.URL("/m")});
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().Text(), HasSubstr("invalid method"));
}

TEST_F(HTTPClientTest, ReusesOneConnectionAndTracesItsPhases) {
  TestHTTPServer server;
  auto c = NewClient();
  RecordingTrace first, second;
  ASSERT_TRUE(c->Do({.method = "PUT", .url = server.URL("/a"), .body = "1", .trace = &first}));
  ASSERT_TRUE(c->Do({.method = "PUT", .url = server.URL("/b"), .body = "2", .trace = &second}));
  EXPECT_EQ(server.ConnectionCount(), 1);
  // An IP literal needs no lookup.
  EXPECT_THAT(first.events, ElementsAre("ConnectStart", "ConnectDone", "GotConn(new)"));
  EXPECT_THAT(second.events, ElementsAre("GotConn(reused)"));
}

TEST_F(HTTPClientTest, TracesTheLookupOfAHostName) {
  TestHTTPServer server;
  auto c = NewClient();
  RecordingTrace trace;
  auto res =
      c->Do({.url = "http://localhost:" + std::to_string(server.Port()) + "/", .trace = &trace});
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  ASSERT_GE(trace.events.size(), 5u);
  EXPECT_EQ(trace.events[0], "DNSStart");
  EXPECT_EQ(trace.events[1], "DNSDone");
  EXPECT_EQ(trace.events[2], "ConnectStart");
  EXPECT_EQ(trace.events.back(), "GotConn(new)");
}

TEST_F(HTTPClientTest, RefusedConnectionIsAnErrorAndTracedAsFailedAttempt) {
  RefusingPort refusing;
  auto c = NewClient();
  RecordingTrace trace;
  const std::string url = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/x";
  auto res = c->Do({.method = "PUT", .url = url, .body = "x", .trace = &trace});
  ASSERT_FALSE(res.has_value());
  EXPECT_THAT(res.error().Text(), StartsWith("PUT \"" + url + "\": "));
  EXPECT_FALSE(res.error().Is(kErrTimeout));
  EXPECT_THAT(trace.events, ElementsAre("ConnectStart", "ConnectFailed"));
}

TEST_F(HTTPClientTest, TimeOutCoversTheWholeRequest) {
  TestHTTPServer server(
      [](const TestHTTPServer::Received&) { return TestHTTPServer::Reply{.hold = true}; });
  auto c = NewClient(150ms);
  EXPECT_EQ(c->Timeout(), 150ms);
  const auto begin = std::chrono::steady_clock::now();
  auto res = c->Do({.method = "PUT", .url = server.URL("/slow"), .body = "x"});
  const auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Is(kErrTimeout)) << res.error().Text();
  EXPECT_GE(took, 140ms);
  EXPECT_LT(took, 5s);
}

TEST_F(HTTPClientTest, AnAnswerIsItsStatusWhateverTheBodyDoes) {
  constexpr std::size_t kHuge = 200 * 1024 * 1024;
  const std::string chunk(64 * 1024, 'b');
  std::atomic<std::size_t> written{0};
  // Writes `head`, then up to kHuge bytes of body until the client goes away.
  auto endless = [&](std::string head) {
    return [&, head](int fd) {
      if (!ScriptedEndpoint::Write(fd, head)) return;
      for (std::size_t sent = 0; sent < kHuge; sent += chunk.size()) {
        if (!ScriptedEndpoint::Write(fd, chunk)) return;
        written += chunk.size();
      }
    };
  };
  struct Case {
    const char* name;
    std::function<void(int)> script;
    std::chrono::milliseconds timeout;
    std::size_t body_read;  // 0: not checked
  };
  const std::vector<Case> cases = {
      {"huge body with length",
       endless("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kHuge) + "\r\n\r\n"), 5s,
       kMaxBodyRead + 1},
      {"endless body until close", endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"), 5s,
       kMaxBodyRead + 1},
      {"body cut short",
       [](int fd) {
         ScriptedEndpoint::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
       },
       5s, 10},
      {"body too slow for the time-out",
       [](int fd) {
         ScriptedEndpoint::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc");
         pollfd p{fd, POLLIN, 0};
         ::poll(&p, 1, 3000);  // until the client hangs up
       },
       300ms, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    written = 0;
    ScriptedEndpoint endpoint(c.script);
    auto client = NewClient(c.timeout);
    const auto begin = std::chrono::steady_clock::now();
    auto res = client->Do({.method = "PUT", .url = endpoint.URL("/x"), .body = "{}"});
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->body_complete);
    EXPECT_LE(res->body.size(), kMaxBodyKept);
    EXPECT_EQ(res->body_read, c.body_read);
    EXPECT_LE(res->answered_at, std::chrono::steady_clock::now());
    EXPECT_GE(res->answered_at, begin);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
  }
  // The client stopped reading: most of the body was never even sent.
  EXPECT_LT(written.load(), kHuge / 4);
}

TEST_F(HTTPClientTest, EndlessHeadersAreNoAnswer) {
  ScriptedEndpoint endpoint([](int fd) {
    if (!ScriptedEndpoint::Write(fd, "HTTP/1.1 200 OK\r\n")) return;
    const std::string line = "X-Filler: " + std::string(1000, 'h') + "\r\n";
    for (int i = 0; i < 100000; ++i) {
      if (!ScriptedEndpoint::Write(fd, line)) return;
    }
  });
  auto res = NewClient()->Do({.url = endpoint.URL("/")});
  ASSERT_FALSE(res.has_value());
  EXPECT_THAT(res.error().Text(), HasSubstr("response headers longer than 65536 bytes"));
}

TEST_F(HTTPClientTest, ASmallBodyIsKeptAndTheConnectionReused) {
  TestHTTPServer server([](const TestHTTPServer::Received&) {
    return TestHTTPServer::Reply{.status = 200, .body = std::string(kMaxBodyKept + 10, 'a')};
  });
  auto c = NewClient();
  for (int i = 0; i < 2; ++i) {
    auto res = c->Do({.url = server.URL("/")});
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_TRUE(res->body_complete);
    EXPECT_EQ(res->body, std::string(kMaxBodyKept, 'a'));
    EXPECT_EQ(res->body_read, kMaxBodyKept + 10);
  }
  EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST_F(HTTPClientTest, PreparedRequestsShareOneSetUpAndOneConnection) {
  TestHTTPServer server([](const TestHTTPServer::Received& r) {
    return TestHTTPServer::Reply{.status = r.method == "PUT" ? 204 : 500};
  });
  auto c = NewClient();
  Headers headers;
  headers.Set("Content-Type", "application/json");
  ASSERT_TRUE(c->Prepare("PUT", server.URL("/api/status"), headers));
  ASSERT_NE(c->PreparedURL(), nullptr);
  EXPECT_EQ(c->PreparedURL()->Path(), "/api/status");
  for (const std::string body : {"{\"n\":1}", "{\"n\":22}", ""}) {
    RecordingTrace trace;
    auto res = c->Send(body, &trace);
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, 204);
    EXPECT_FALSE(trace.events.empty());
  }
  // A request of another kind in between does not disturb the prepared one.
  ASSERT_TRUE(c->Do({.method = "GET", .url = server.URL("/other")}));
  ASSERT_TRUE(c->Send("{}"));
  const auto received = server.Requests();
  ASSERT_EQ(received.size(), 5u);
  for (std::size_t i : {0u, 1u, 2u, 4u}) {
    EXPECT_EQ(received[i].method, "PUT");
    EXPECT_EQ(received[i].target, "/api/status");
    EXPECT_EQ(received[i].Header("Content-Type"), "application/json");
    EXPECT_EQ(received[i].Header("Expect"), "<absent>");
  }
  EXPECT_EQ(received[1].body, "{\"n\":22}");
  EXPECT_EQ(received[2].Header("Content-Length"), "0");
  EXPECT_EQ(received[3].method, "GET");
  EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST_F(HTTPClientTest, WhatCannotBeRequestedFailsWithoutTraffic) {
  TestHTTPServer server;
  auto c = NewClient();
  EXPECT_FALSE(c->Send("x").has_value());  // nothing prepared

  const auto bad = c->Prepare("PUT", "http://kavu:S3cret@127.0.0.1/%zz", {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(),
            R"(parse "http://kavu:xxxxx@127.0.0.1/%zz": invalid URL escape "%zz")");
  EXPECT_FALSE(c->Prepare("PU T", server.URL("/"), {}).has_value());

  const std::string port = std::to_string(server.Port());
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:" + port + "/x",
       R"(PUT "127.0.0.1:)" + port + R"(/x": unsupported protocol scheme "")"},
      {"localhost:" + port + "/x",
       R"(PUT "localhost:)" + port + R"(/x": unsupported protocol scheme "localhost")"},
      {"ftp://127.0.0.1:" + port + "/x",
       R"(PUT "ftp://127.0.0.1:)" + port + R"(/x": unsupported protocol scheme "ftp")"},
      {"http:/kavu:S3cret@127.0.0.1:" + port + "/x",
       R"(PUT "http:/kavu:xxxxx@127.0.0.1:)" + port + R"(/x": http: no Host in request URL)"},
  };
  for (const auto& [url, error] : cases) {
    ASSERT_TRUE(c->Prepare("PUT", url, {})) << url;
    auto sent = c->Send("{}");
    ASSERT_FALSE(sent.has_value()) << url;
    EXPECT_EQ(sent.error().Text(), error);
    auto done = c->Do({.method = "PUT", .url = url, .body = "{}"});
    ASSERT_FALSE(done.has_value()) << url;
    EXPECT_EQ(done.error().Text(), error);
  }
  EXPECT_TRUE(server.Requests().empty());
}

// Lowers the descriptor limit to what is open now and fills the rest; restores both on exit.
class NoDescriptorsLeft {
 public:
  NoDescriptorsLeft() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = OpenDescriptors() + 4;
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filled_.push_back(fd);
  }
  ~NoDescriptorsLeft() {
    for (int fd : filled_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  static rlim_t OpenDescriptors() {
    rlim_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (::readdir(dir) != nullptr) ++count;
      ::closedir(dir);
    }
    return count;
  }
  rlimit saved_{};
  std::vector<int> filled_;
};

TEST_F(HTTPClientTest, DescriptorExhaustionIsReportedAsSuch) {
  TestHTTPServer first;
  TestHTTPServer second;
  auto c = NewClient();
  ASSERT_TRUE(c->Do({.url = first.URL("/")}));  // libcurl's own set-up is done
  Result<ClientResponse> res;
  {
    NoDescriptorsLeft exhausted;
    res = c->Do({.method = "PUT", .url = second.URL("/x"), .body = "{}"});  // needs a new socket
  }
  ASSERT_FALSE(res.has_value());
  EXPECT_THAT(res.error().Text(), HasSubstr("no file descriptor left for a connection (EMFILE"))
      << res.error().Text();
  EXPECT_THAT(res.error().Text(), ::testing::Not(HasSubstr("Couldn't connect")));
  // With descriptors back, the same request goes through.
  EXPECT_TRUE(c->Do({.method = "PUT", .url = second.URL("/x"), .body = "{}"}));
}

}  // namespace
}  // namespace korvane::http
