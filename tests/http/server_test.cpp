#include "http/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace korvane::http {
namespace {

using namespace std::chrono_literals;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

// A blocking loopback client on a plain socket; every read gives up after 5 s so that a faulty
// server fails the test instead of hanging it.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { ::close(fd_); }

  bool Connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next response, or none when the connection ended or went silent first.
  std::optional<bhttp::response<bhttp::string_body>> ReadResponse() {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.eager(true);
    bool need_more = pending_.empty();
    while (!parser.is_done()) {
      if (need_more) {
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        pending_.append(buf, static_cast<std::size_t>(n));
      }
      boost::beast::error_code ec;
      std::size_t used = parser.put(boost::asio::buffer(pending_), ec);
      pending_.erase(0, used);
      need_more = ec == bhttp::error::need_more || pending_.empty();
      if (ec && ec != bhttp::error::need_more) return std::nullopt;
    }
    return parser.release();
  }

  // True when the server has closed the connection already (end of stream or reset), without
  // waiting; a connection that is open and silent gives false.
  bool ClosedNow() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // True when the server closed the connection (end of stream or reset) before 5 s passed.
  bool WaitClosed() {
    char buf[4096];
    while (true) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

std::string Get(std::string_view path, std::string_view extra = "") {
  return fmt::format("GET {} HTTP/1.1\r\nHost: test\r\n{}\r\n", path, extra);
}

// Collects what the server logs while a test runs (entries go to standard error until the
// logger is configured).
class LogCapture {
 public:
  LogCapture() { ::testing::internal::CaptureStderr(); }
  ~LogCapture() { Text(); }

  const std::string& Text() {
    if (!done_) {
      text_ = ::testing::internal::GetCapturedStderr();
      done_ = true;
    }
    return text_;
  }

  // The number of the first line at `level` holding all of `parts`, or -1.
  int Line(std::string_view level, std::initializer_list<std::string_view> parts) {
    std::string_view rest = Text();
    for (int n = 0; !rest.empty(); ++n) {
      auto end = rest.find('\n');
      std::string_view l = rest.substr(0, end);
      bool all = l.find(fmt::format("level={}", level)) != std::string_view::npos;
      for (auto p : parts) all = all && l.find(p) != std::string_view::npos;
      if (all) return n;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return -1;
  }
  bool Has(std::string_view level, std::initializer_list<std::string_view> parts) {
    return Line(level, parts) >= 0;
  }

 private:
  bool done_ = false;
  std::string text_;
};

Response Hello(Request& req) { return Response::Text(200, "hello " + req.body); }

class ServerTest : public ::testing::Test {
 protected:
  static ServerOptions Fast() {
    ServerOptions o;
    o.read_header_timeout = 2s;
    o.shutdown_timeout = 2s;
    return o;
  }

  std::unique_ptr<Server> Start(HandlerFunc handler, ServerOptions options = Fast(),
                                std::string_view host = "127.0.0.1") {
    auto server = StartServer(wg_, host, 0, std::move(handler), options);
    if (!server) {
      ADD_FAILURE() << "cannot listen: " << server.error().Text();
      return nullptr;
    }
    EXPECT_NE((*server)->Port(), 0);
    return std::move(*server);
  }

  WaitGroup wg_;
};

TEST_F(ServerTest, ServesRequestsAndStopsCleanly) {
  LogCapture logs;
  Router router;
  router.Get("/hello", Hello);
  router.Method("POST", "/hello", Hello);
  auto server = Start(router.Handler());

  Client c(server->Port());
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(c.Send(Get("/hello")));
  auto first = c.ReadResponse();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->result_int(), 200);
  EXPECT_EQ(first->body(), "hello ");
  EXPECT_TRUE(first->keep_alive());

  // Same connection, two pipelined requests.
  ASSERT_TRUE(c.Send("POST /hello HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nworld" +
                     Get("/missing")));
  auto second = c.ReadResponse();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body(), "hello world");
  auto third = c.ReadResponse();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->result_int(), 404);

  server->Shutdown();
  EXPECT_TRUE(c.WaitClosed());
  wg_.Wait();

  EXPECT_TRUE(logs.Has("info", {"HTTP interface starting on 127.0.0.1:0"})) << logs.Text();
  EXPECT_TRUE(logs.Has("info", {"\"http server stopped\"", "http: server closed"})) << logs.Text();
  EXPECT_TRUE(logs.Has("info", {"http server shutdown complete"})) << logs.Text();
  EXPECT_EQ(logs.Text().find("unexpectedly"), std::string::npos) << logs.Text();
  EXPECT_EQ(logs.Text().find("shutdown error"), std::string::npos) << logs.Text();
}

// The Server owns what it serves: dropping it shuts it down, and a shutdown happens only once.
TEST_F(ServerTest, DroppingTheServerShutsItDownOnce) {
  LogCapture logs;
  auto stopped = Start(Hello);
  Client first(stopped->Port());
  ASSERT_TRUE(first.Connected());
  stopped->Shutdown();
  stopped.reset();
  EXPECT_TRUE(first.WaitClosed());

  auto dropped = Start(Hello);
  Client second(dropped->Port());
  ASSERT_TRUE(second.Connected());
  dropped.reset();
  EXPECT_TRUE(second.WaitClosed());
  wg_.Wait();

  std::size_t completions = 0;
  for (std::size_t at = 0;
       (at = logs.Text().find("http server shutdown complete", at)) != std::string::npos; ++at) {
    ++completions;
  }
  EXPECT_EQ(completions, 2u) << logs.Text();
}

// The Server owns its threads: once it is dropped none of them runs, with no wait on the group.
TEST_F(ServerTest, DroppingTheServerJoinsItsThreads) {
  ServerOptions o = Fast();
  o.threads = 3;
  auto server = Start(Hello, o);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(wg_.Count(), 3);
  Client c(server->Port());
  ASSERT_TRUE(c.Connected());
  server.reset();
  EXPECT_EQ(wg_.Count(), 0);
  EXPECT_TRUE(c.WaitClosed());
}

TEST_F(ServerTest, EmptyHostListensOnEveryInterface) {
  LogCapture logs;
  auto started = StartServer(wg_, "", 0, Hello, Fast());
  ASSERT_TRUE(started) << started.error().Text();
  (*started)->Shutdown();
  wg_.Wait();
  EXPECT_TRUE(logs.Has("info", {"HTTP interface starting on :0\""})) << logs.Text();

  Router router;
  router.Get("/hello", Hello);
  auto server = Start(router.Handler(), Fast(), "");
  Client c(server->Port());
  ASSERT_TRUE(c.Send(Get("/hello")));
  auto res = c.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
  server->Shutdown();
  wg_.Wait();
}

// A port another socket holds: Start returns the failure to its caller, logged as the server's
// end, and leaves no thread behind.
TEST_F(ServerTest, TakenPortIsLoggedAndReturnedToTheCaller) {
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
  int taken = ntohs(addr.sin_port);

  LogCapture logs;
  auto server = StartServer(wg_, "127.0.0.1", taken, Hello, Fast());
  EXPECT_EQ(wg_.Count(), 0);  // nothing started, nothing counted
  ::close(blocker);

  std::string cause = fmt::format("listen tcp 127.0.0.1:{}: Address already in use", taken);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().Text(), cause);
  // The caller runs on without the endpoint; its stop still ends with the closing line.
  ServerNeverListened();
  int unexpected = logs.Line("error", {"\"http server stopped unexpectedly\"", cause});
  int stopped = logs.Line("info", {"\"http server stopped\"", cause});
  EXPECT_GE(unexpected, 0) << logs.Text();
  EXPECT_GT(stopped, unexpected) << logs.Text();
  EXPECT_TRUE(logs.Has("info", {"http server shutdown complete"})) << logs.Text();
  EXPECT_EQ(logs.Text().find("shutdown error"), std::string::npos) << logs.Text();
}

// A connection to `ip`:`port`; false when it was refused.
bool Connects(const char* ip, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &addr.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST_F(ServerTest, ListensOnlyOnTheGivenAddress) {
  LogCapture logs;
  auto server = Start(Hello, Fast(), "127.0.0.1");
  EXPECT_TRUE(Connects("127.0.0.1", server->Port()));
  EXPECT_FALSE(Connects("127.0.0.2", server->Port()));  // loopback too, but another address
  server->Shutdown();
  wg_.Wait();
  EXPECT_TRUE(logs.Has("info", {"HTTP interface starting on 127.0.0.1:0\""})) << logs.Text();
}

TEST_F(ServerTest, NameThatDoesNotResolveIsALoggedListenFailure) {
  LogCapture logs;
  auto server = StartServer(wg_, "no-such-host.invalid", 0, Hello, Fast());
  ASSERT_FALSE(server);
  EXPECT_THAT(server.error().Text(), ::testing::StartsWith("listen tcp no-such-host.invalid:0: "));
  EXPECT_EQ(wg_.Count(), 0);
  EXPECT_TRUE(logs.Has(
      "error", {"\"http server stopped unexpectedly\"", "listen tcp no-such-host.invalid:0: "}))
      << logs.Text();
}

TEST(ListenHost, AcceptsAddressesAndNamesOnly) {
  for (const char* ok : {"", "127.0.0.1", "0.0.0.0", "::1", "::", "[::1]", "fe80::1%lo",
                         "localhost", "unit-7.train.example.", "a", "10"}) {
    EXPECT_TRUE(IsListenHost(ok)) << ok;
  }
  const std::string long_label(64, 'a');
  for (const std::string& bad : std::vector<std::string>{
           "127.0.0.1:8080", "[127.0.0.1]", "[::1", "::1]", "http://0.0.0.0", "-unit", "unit-",
           "a..b", ".", "two words", "under_score", "*", long_label}) {
    EXPECT_FALSE(IsListenHost(bad)) << bad;
  }
}

TEST_F(ServerTest, HeaderTimeLimitCountsInTotalNotPerByte) {
  ServerOptions o = Fast();
  o.read_header_timeout = 300ms;
  auto server = Start(Hello, o);

  // Taken before connecting: the server's limit may start as it accepts, before the client's
  // connect returns.
  auto begun = Clock::now();
  Client c(server->Port());
  ASSERT_TRUE(c.Connected());
  std::atomic<bool> stop{false};
  // Each byte comes well within the limit; only the total exceeds it.
  std::thread dribbler([&] {
    std::string header = "GET / HTTP/1.1\r\nX-Slow: ";
    for (std::size_t i = 0; !stop && i < 200; ++i) {
      if (!c.Send(i < header.size() ? header.substr(i, 1) : "a")) return;
      std::this_thread::sleep_for(30ms);
    }
  });
  EXPECT_TRUE(c.WaitClosed());
  auto elapsed = Clock::now() - begun;
  stop = true;
  dribbler.join();
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 3s);
  server->Shutdown();
  wg_.Wait();
}

TEST_F(ServerTest, IdleConnectionBetweenRequestsIsNotTimedOut) {
  ServerOptions o = Fast();
  o.read_header_timeout = 100ms;
  auto server = Start(Hello, o);

  Client c(server->Port());
  ASSERT_TRUE(c.Send(Get("/")));
  ASSERT_TRUE(c.ReadResponse());
  std::this_thread::sleep_for(400ms);  // idle for longer than the header limit
  ASSERT_TRUE(c.Send(Get("/")));
  auto res = c.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
  server->Shutdown();
  wg_.Wait();
}

// A handler that blocks until the test lets it go.
struct Gate {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  HandlerFunc Handler() {
    return [this](Request&) {
      entered.set_value();
      released.wait();
      return Response::Text(200, "slow");
    };
  }
};

TEST_F(ServerTest, ShutdownWaitsForRequestInProgress) {
  LogCapture logs;
  Gate gate;
  auto server = Start(gate.Handler());
  Client c(server->Port());
  ASSERT_TRUE(c.Send(Get("/slow")));
  gate.entered.get_future().wait();

  auto shutdown = std::async(std::launch::async, [&] { server->Shutdown(); });
  EXPECT_EQ(shutdown.wait_for(100ms), std::future_status::timeout);
  gate.release.set_value();
  shutdown.wait();

  auto res = c.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "slow");
  EXPECT_FALSE(res->keep_alive());
  EXPECT_TRUE(c.WaitClosed());
  wg_.Wait();
  EXPECT_EQ(logs.Text().find("shutdown error"), std::string::npos) << logs.Text();
}

TEST_F(ServerTest, ShutdownGivesUpAfterGrace) {
  LogCapture logs;
  Gate gate;
  ServerOptions o = Fast();
  o.shutdown_timeout = 200ms;  // the handler holds the only thread, so nothing else runs either
  auto server = Start(gate.Handler(), o);
  Client c(server->Port());
  ASSERT_TRUE(c.Send(Get("/slow")));
  gate.entered.get_future().wait();

  auto begun = Clock::now();
  server->Shutdown();
  auto elapsed = Clock::now() - begun;
  EXPECT_GE(elapsed, 200ms);
  EXPECT_LT(elapsed, 2s);
  gate.release.set_value();
  wg_.Wait();

  int error = logs.Line(
      "info",
      {"\"http server shutdown error: shutdown deadline exceeded, requests in progress: 1\""});
  int complete = logs.Line("info", {"http server shutdown complete"});
  EXPECT_GE(error, 0) << logs.Text();
  EXPECT_GT(complete, error) << logs.Text();
  EXPECT_TRUE(logs.Has("info", {"\"http server stopped\"", "http: server closed"})) << logs.Text();
}

TEST_F(ServerTest, IdleAndHalfSentConnectionsDoNotHoldShutdown) {
  LogCapture logs;
  auto server = Start(Hello);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 30; ++i) {
    auto c = std::make_unique<Client>(server->Port());
    ASSERT_TRUE(c->Connected());
    if (i % 3 == 1) {
      ASSERT_TRUE(c->Send("GET / HTTP/1.1\r\nHost:"));
    } else if (i % 3 == 2) {
      ASSERT_TRUE(c->Send(Get("/")));
      ASSERT_TRUE(c->ReadResponse());
    }
    clients.push_back(std::move(c));
  }
  server->Shutdown();
  for (auto& c : clients) {
    EXPECT_TRUE(c->WaitClosed());
  }
  wg_.Wait();
  EXPECT_EQ(logs.Text().find("shutdown error"), std::string::npos) << logs.Text();
}

// Idle keep-alive connections and half-sent requests beyond the limit close the oldest ones; a new
// probe is always served, and the server never holds more than the limit.
TEST_F(ServerTest, HoldsAtMostTheConnectionLimitClosingTheAnsweredFirst) {
  ServerOptions o = Fast();
  ASSERT_EQ(o.max_connections, 32U);  // the service's setting
  auto server = Start(Hello, o);
  constexpr std::size_t kClients = 2 * 32 + 5;
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    auto c = std::make_unique<Client>(server->Port());
    ASSERT_TRUE(c->Connected());
    if (i % 2 == 0) {  // answered, then idle on a kept-alive connection
      ASSERT_TRUE(c->Send(Get("/")));
      auto res = c->ReadResponse();
      ASSERT_TRUE(res) << "client " << i;
      EXPECT_EQ(res->result_int(), 200);
    } else {  // still sending its headers
      ASSERT_TRUE(c->Send("GET / HTTP/1.1\r\nHost:"));
    }
    clients.push_back(std::move(c));
  }
  Client probe(server->Port());
  ASSERT_TRUE(probe.Send(Get("/readyz")));
  auto res = probe.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);

  // With the probe, kClients + 1 connections were made and 32 are held. The clients answered
  // before made room first, oldest first; once none was left, the oldest still sending headers.
  const std::size_t answered = (kClients + 1) / 2;
  const std::size_t closed_sending = kClients + 1 - 32 - answered;
  for (std::size_t i = 0; i < kClients; ++i) {
    if (i % 2 == 0 || i < 2 * closed_sending) {
      EXPECT_TRUE(clients[i]->WaitClosed()) << i;
    } else {
      EXPECT_FALSE(clients[i]->ClosedNow()) << i;
    }
  }
  // The survivors are still served.
  ASSERT_TRUE(clients[kClients - 2]->Send("\r\n\r\n"));  // the header "Host:" ends empty
  EXPECT_TRUE(clients[kClients - 2]->ReadResponse());
  server->Shutdown();
  wg_.Wait();
}

// When every connection is answering a request, a new connection is closed at once instead.
TEST_F(ServerTest, RefusesANewConnectionWhenEveryOneIsAnswering) {
  std::atomic<int> entered{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ServerOptions o = Fast();
  o.max_connections = 2;
  o.threads = 3;  // so that two handlers can wait at once and the acceptor still runs
  auto server = Start(
      [&](Request&) {
        ++entered;
        released.wait();
        return Response::Text(200, "late");
      },
      o);
  // Each asks to close after its answer: the server finishes an answer before it half-closes, so
  // the end of stream tells the client that its connection no longer counts as answering (the
  // response alone may reach the client before the server has seen its write complete).
  const std::string closing = Get("/", "Connection: close\r\n");
  Client first(server->Port());
  Client second(server->Port());
  ASSERT_TRUE(first.Send(closing));
  ASSERT_TRUE(second.Send(closing));
  while (entered.load() < 2) std::this_thread::sleep_for(1ms);

  Client refused(server->Port());
  ASSERT_TRUE(refused.Connected());  // the kernel completes the handshake; the server closes
  EXPECT_TRUE(refused.WaitClosed());
  release.set_value();
  EXPECT_TRUE(first.ReadResponse());
  EXPECT_TRUE(second.ReadResponse());
  EXPECT_TRUE(first.WaitClosed());
  EXPECT_TRUE(second.WaitClosed());
  Client later(server->Port());
  ASSERT_TRUE(later.Send(Get("/")));
  EXPECT_TRUE(later.ReadResponse());
  server->Shutdown();
  wg_.Wait();
}

// A client that sends requests and never reads an answer. Its receive buffer is made small before
// connecting, so that the answers soon fill what the two kernels hold and the server's write
// stalls; it keeps pushing requests, so that the server's input stays full and closing the
// connection resets it, which the client sees at once although its own input is full.
class NeverReader {
 public:
  NeverReader(std::uint16_t port, std::string_view request) {
    for (int i = 0; i < 64; ++i) requests_ += request;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    Push();
  }
  NeverReader(const NeverReader&) = delete;
  NeverReader& operator=(const NeverReader&) = delete;
  ~NeverReader() { ::close(fd_); }

  bool Connected() const { return connected_; }

  // Sends requests for as long as the socket takes them without blocking.
  void Push() {
    while (true) {
      if (pending_.empty()) pending_ = requests_;
      const ssize_t n = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) return;
      pending_.erase(0, static_cast<std::size_t>(n));
    }
  }

  // True when the server reset (or closed) the connection within `timeout`.
  bool WaitReset(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left < 0ms) return false;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left.count()) + 1) < 0) return false;
      if ((p.revents & (POLLERR | POLLHUP)) != 0) return true;
      if ((p.revents & POLLOUT) != 0) Push();
    }
  }

  bool ResetNow() {
    pollfd p{fd_, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
  }

  // Waits until the answers have stopped coming (the bytes waiting in its input stayed the same
  // for a while): the server's write is stalled, or the server has reset the connection already.
  // False when neither happened within 5 s.
  bool WaitSettled() {
    constexpr auto kQuiet = 100ms;
    const auto deadline = Clock::now() + 5s;
    int last = -1;
    auto since = Clock::now();
    while (Clock::now() < deadline) {
      if (ResetNow()) return true;
      Push();
      int queued = 0;
      ::ioctl(fd_, FIONREAD, &queued);
      if (queued != last) {
        last = queued;
        since = Clock::now();
      } else if (queued > 0 && Clock::now() - since >= kQuiet) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string requests_;  // 64 pipelined requests
  std::string pending_;   // what is left of them to send
};

Response Big(Request&) { return Response::Text(200, std::string(16 * 1024 * 1024, 'x')); }

// With every slot held by a client that never reads its answer, a new probe is still answered at
// once: the connection stalled longest makes room, long before any time-out would end it.
TEST_F(ServerTest, ClientsThatNeverReadGiveWayToANewProbe) {
  ServerOptions o = Fast();
  o.max_connections = 4;
  o.write_stall_timeout = 60s;  // far beyond the test: only eviction can make room
  Router router;
  router.Get("/", Hello);
  router.Get("/big", Big);
  auto server = Start(router.Handler(), o);

  std::vector<std::unique_ptr<NeverReader>> stalled;
  for (std::size_t i = 0; i < 3 * o.max_connections; ++i) {
    stalled.push_back(std::make_unique<NeverReader>(server->Port(), Get("/big")));
    ASSERT_TRUE(stalled.back()->Connected());
  }
  // Each one held is stuck writing.
  for (auto& s : stalled) ASSERT_TRUE(s->WaitSettled());
  for (int round = 0; round < 5; ++round) {
    const auto begun = Clock::now();
    Client probe(server->Port());
    ASSERT_TRUE(probe.Send(Get("/", "Connection: close\r\n")));
    auto res = probe.ReadResponse();
    ASSERT_TRUE(res) << "round " << round;
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_LT(Clock::now() - begun, 2s);
  }
  // They made room for each other and then for the probes; fewer than the limit are left.
  std::size_t holding = 0;
  for (auto& s : stalled) holding += s->WaitReset(300ms) ? 0 : 1;
  EXPECT_LT(holding, o.max_connections);
  stalled.clear();  // else shutdown waits for their answers until its grace ends
  server->Shutdown();
  wg_.Wait();
}

// A kept-alive connection that has had one answer and now waits for its next request.
std::unique_ptr<Client> AnsweredAndIdle(std::uint16_t port) {
  auto c = std::make_unique<Client>(port);
  EXPECT_TRUE(c->Send(Get("/")));
  EXPECT_TRUE(c->ReadResponse());
  return c;
}

// Among the connections held, the one that has waited on its peer longest makes room: here a
// client whose answer stopped going out before two others went idle.
TEST_F(ServerTest, EvictionPicksTheConnectionStalledLongest) {
  ServerOptions o = Fast();
  o.max_connections = 3;
  o.write_stall_timeout = 60s;
  Router router;
  router.Get("/", Hello);
  router.Get("/big", Big);
  auto server = Start(router.Handler(), o);

  NeverReader writer(server->Port(), Get("/big"));
  ASSERT_TRUE(writer.WaitSettled());
  ASSERT_FALSE(writer.ResetNow());
  auto idle = [&] { return AnsweredAndIdle(server->Port()); };
  auto first_idle = idle();
  auto second_idle = idle();

  auto newcomer = idle();  // served: the stalled writer made room
  EXPECT_TRUE(writer.WaitReset());
  EXPECT_FALSE(first_idle->ClosedNow());
  EXPECT_FALSE(second_idle->ClosedNow());

  auto another = idle();  // then the one idle longest
  EXPECT_TRUE(first_idle->WaitClosed());
  EXPECT_FALSE(second_idle->ClosedNow());
  ASSERT_TRUE(second_idle->Send(Get("/")));
  EXPECT_TRUE(second_idle->ReadResponse());
  server->Shutdown();
  wg_.Wait();
}

// A connection still waiting for its first answer outlives those that have had one, however long
// it has waited: behind a flood of clients that reconnect and pipeline, a probe that has just
// come in is not the one to make room.
TEST_F(ServerTest, EvictionSparesAConnectionNotYetAnswered) {
  ServerOptions o = Fast();
  o.max_connections = 3;
  o.write_stall_timeout = 60s;
  o.read_header_timeout = 60s;
  Router router;
  router.Get("/", Hello);
  auto server = Start(router.Handler(), o);

  Client pending(server->Port());
  ASSERT_TRUE(pending.Send("GET / HTTP/1.1\r\n"));  // its request not yet complete
  auto idle = [&] { return AnsweredAndIdle(server->Port()); };
  auto first_idle = idle();
  auto second_idle = idle();

  auto newcomer = idle();  // the answered connection idle longest made room
  EXPECT_TRUE(first_idle->WaitClosed());
  EXPECT_FALSE(pending.ClosedNow());
  ASSERT_TRUE(pending.Send("Host: x\r\n\r\n"));
  auto res = pending.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
  server->Shutdown();
  wg_.Wait();
}

// A write that makes no progress for the stall time-out ends its connection; a client that reads
// slowly but steadily gets its whole answer however long that takes.
TEST_F(ServerTest, WriteStallEndsOnlyConnectionsThatStopReading) {
  ServerOptions o = Fast();
  o.write_stall_timeout = 300ms;
  auto server = Start(Big, o);

  const auto begun = Clock::now();
  NeverReader stalled(server->Port(), Get("/big"));
  EXPECT_TRUE(stalled.WaitReset());
  EXPECT_GE(Clock::now() - begun, 300ms);

  // 64 KiB every 5 ms: far slower than the kernels' buffers fill, each pause far shorter than
  // the time-out. (The receive buffer must hold more than a loopback segment of 64 KiB, or the
  // window never reopens and the sender falls back to probing it every few hundred ms.)
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int buffer = 256 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server->Port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = Get("/", "Connection: close\r\n");
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  const auto reading = Clock::now();
  std::size_t received = 0;
  std::vector<char> buf(64 * 1024);
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) break;
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
    std::this_thread::sleep_for(5ms);
  }
  ::close(fd);
  EXPECT_GT(Clock::now() - reading, 300ms);    // the answer took longer than the time-out in all
  EXPECT_GT(received, std::size_t{16 << 20});  // headers and the whole body
  server->Shutdown();
  wg_.Wait();
}

// Clients that never read and clients that never finish their headers, several times the
// connection limit, do not keep probes out.
TEST_F(ServerTest, ProbesAreAnsweredAmidStalledAndSlowHeaderClients) {
  ServerOptions o = Fast();
  o.max_connections = 4;
  o.write_stall_timeout = 200ms;
  auto server = Start(Hello, o);
  std::vector<std::unique_ptr<NeverReader>> stalled;
  std::vector<std::unique_ptr<Client>> slow;
  for (std::size_t i = 0; i < 3 * o.max_connections; ++i) {
    stalled.push_back(std::make_unique<NeverReader>(server->Port(), Get("/livez")));
    slow.push_back(std::make_unique<Client>(server->Port()));
    ASSERT_TRUE(slow.back()->Send("GET /livez HTTP/1.1\r\nHost: t\r\nX-Slow: a"));
  }
  for (int round = 0; round < 10; ++round) {
    for (auto& s : stalled) s->Push();
    for (auto& s : slow) (void)s->Send("a");
    Client probe(server->Port());
    ASSERT_TRUE(probe.Send(Get("/livez")));
    auto res = probe.ReadResponse();
    ASSERT_TRUE(res) << "round " << round;
    EXPECT_EQ(res->result_int(), 200);
  }
  server->Shutdown();
  wg_.Wait();
}

// Out of descriptors, accept fails with EMFILE and the connection stays queued: the server waits
// before trying again (no spinning), says what is wrong once, and serves the connection once a
// descriptor is free again.
TEST_F(ServerTest, AcceptFailingForLackOfDescriptorsBacksOffAndRecovers) {
  LogCapture logs;
  auto server = Start(Hello);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);  // no descriptor can be made any more
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server->Port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(500ms);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(connected);
  auto cpu = [](const rusage& r) {
    return std::chrono::seconds(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           std::chrono::microseconds(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
  };
  EXPECT_LT(cpu(after) - cpu(before), 100ms);  // a spinning accept loop would burn ~500 ms

  const std::string request = Get("/");
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 3000), 1);  // served within the longest pause
  char buf[64] = {};
  EXPECT_GT(::recv(fd, buf, sizeof buf - 1, 0), 0);
  EXPECT_TRUE(std::string_view(buf).starts_with("HTTP/1.1 200")) << buf;
  ::close(fd);
  server->Shutdown();
  wg_.Wait();

  const std::string text = logs.Text();
  int errors = 0;
  for (std::size_t at = 0;
       (at = text.find("http server cannot accept connections", at)) != std::string::npos; ++at) {
    ++errors;
  }
  EXPECT_EQ(errors, 1) << text;
  EXPECT_TRUE(
      logs.Has("error", {"http server cannot accept connections, retrying", "Too many open files"}))
      << text;
  EXPECT_TRUE(logs.Has("info", {"accepts connections again"})) << text;
}

struct BadInputCase {
  std::string name;
  std::string request;
  int status;
};

// What a test listing shows of a case (instead of its bytes).
void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name << " -> " << c.status; }

class ServerBadInput : public ServerTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(ServerBadInput, AnswersAndCloses) {
  Router router;
  router.Get("/hello", Hello);
  auto server = Start(router.Handler());
  Client c(server->Port());
  ASSERT_TRUE(c.Send(GetParam().request));
  auto res = c.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), GetParam().status);
  if (GetParam().status != 405) {
    EXPECT_FALSE(res->keep_alive());
    EXPECT_TRUE(c.WaitClosed());
  }
  server->Shutdown();
  wg_.Wait();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerBadInput,
    ::testing::Values(
        BadInputCase{"garbage", "GARBAGE\r\n\r\n", 400},
        BadInputCase{"field_without_colon", "GET /hello HTTP/1.1\r\nHost: t\r\nNo colon\r\n\r\n",
                     400},
        BadInputCase{"bad_length", "GET /hello HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        BadInputCase{"huge_header",
                     "GET /hello HTTP/1.1\r\nX-Big: " + std::string(16 * 1024, 'a') + "\r\n\r\n",
                     431},
        BadInputCase{"huge_body", "POST /hello HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n", 413},
        BadInputCase{"unknown_method", "BREW /hello HTTP/1.1\r\nHost: t\r\n\r\n", 405}),
    [](const auto& p) { return p.param.name; });

TEST_F(ServerTest, ContinuesAfterExpect100AndTurnsHandlerExceptionsInto500) {
  Router router;
  router.Method("PUT", "/echo", Hello);
  router.Get("/boom", [](Request&) -> Response { throw std::runtime_error("boom"); });
  auto server = Start(router.Handler());
  Client c(server->Port());

  ASSERT_TRUE(
      c.Send("PUT /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = c.ReadResponse();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->result_int(), 100);
  ASSERT_TRUE(c.Send("body"));
  auto res = c.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "hello body");

  LogCapture logs;
  ASSERT_TRUE(c.Send(Get("/boom")));
  auto failed = c.ReadResponse();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->result_int(), 500);
  server->Shutdown();
  wg_.Wait();
  EXPECT_TRUE(logs.Has("error", {"http handler failed", "boom"})) << logs.Text();
}

}  // namespace
}  // namespace korvane::http
