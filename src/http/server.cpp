#include "http/server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Asio's scheduler trips GCC's null-dereference analysis once inlined; the warning is not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop

#include "common/thread_name.hpp"
#include "http/detail/beast_message.hpp"
#include "logging/log.hpp"

namespace korvane::http {

const Error kErrServerClosed("http: server closed");
const Error kErrShutdownDeadline("shutdown deadline exceeded");

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using TCP = net::ip::tcp;

// How long a closing connection keeps reading what the peer still sends, so that our last answer
// is not lost to a reset caused by unread input.
constexpr std::chrono::milliseconds kLingerTime{500};
// Connections accepted in one turn of the loop when several wait in the backlog.
constexpr int kAcceptBatch = 8;
// Accept failures such as running out of descriptors are retried after a pause that doubles from
// the first to the last of these.
constexpr std::chrono::milliseconds kMinAcceptBackoff{5};
constexpr std::chrono::milliseconds kMaxAcceptBackoff{1000};

std::string FormatEndpoint(const TCP::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

bool IsParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

// Failures that concern only the connection being accepted (it was reset before we took it);
// the next accept may go on at once.
bool IsConnectionFailure(const beast::error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::interrupted || ec == net::error::try_again ||
         ec == net::error::would_block || ec == boost::system::errc::protocol_error;
}

}  // namespace

namespace detail {

class Session;

// What one server is made of: options, handler, listening socket, the sessions it holds and the
// requests in progress. Shared by the Server handle and the serving threads.
class ServerCore : public std::enable_shared_from_this<ServerCore> {
 public:
  ServerCore(std::string address, HandlerFunc handler, ServerOptions options)
      : address_(std::move(address)),
        handler_(std::move(handler)),
        options_(options),
        ioc_(std::max(1, options.threads)),
        acceptor_(net::make_strand(ioc_)),
        retry_(acceptor_.get_executor()) {
    options_.threads = std::max(1, options_.threads);
    options_.max_connections = std::max<std::size_t>(1, options_.max_connections);
  }

  void Start(WaitGroup& wg, const std::string& host, int port);
  void Shutdown();

  std::uint16_t Port() const noexcept { return port_; }
  const std::string& Address() const noexcept { return address_; }

  // For sessions.
  const ServerOptions& Options() const noexcept { return options_; }
  bool ShuttingDown() const noexcept { return shutting_down_.load(std::memory_order_acquire); }
  Response Serve(Request& req) const;
  // Counts a session among those held; false (and nothing counted) once shutdown has begun.
  bool Register(Session& session);
  void Unregister(Session& session);
  // The connection waits on its peer from now on (for the bytes of a request).
  void Waiting(Session& session);
  // A request was read and its handler is about to run; false when the connection was chosen to
  // make room for a new one, which then closes without answering.
  bool BeginAnswer(Session& session);
  // The answer is being written and the peer took bytes of it just now (or writing begins).
  void WriteProgress(Session& session);
  void EndAnswer(Session& session);
  // The connection no longer counts against the limit.
  void ConnectionClosed(Session& session);

 private:
  Status Listen(const std::string& host, int port);
  beast::error_code TryListen(const TCP::endpoint& ep);
  void Run();
  void DoAccept();
  void OnAccept(beast::error_code ec, TCP::socket socket);
  void AcceptFailed(const beast::error_code& ec);
  void Admit(TCP::socket socket);
  void Stopped(const Error& err);
  void MarkClosedLocked(Session& session);

  const std::string address_;
  const HandlerFunc handler_;
  ServerOptions options_;

  std::mutex mu_;  // guards what follows, up to the io_context, and the sessions' shared fields
  std::condition_variable cv_;
  std::vector<Session*> sessions_;  // registered, open or closing
  std::size_t open_ = 0;            // registered sessions not yet closed
  int active_ = 0;                  // requests read and not yet answered
  std::atomic<bool> shutting_down_{false};
  std::atomic<bool> stop_logged_{false};  // "http server stopped" is logged once
  std::atomic<int> running_{0};           // threads inside Run

  // Declared last among what sessions use: destroying it destroys the sessions still waiting in
  // it, which unregister from the members above.
  net::io_context ioc_;
  TCP::acceptor acceptor_;  // and everything below: on the acceptor's strand
  net::steady_timer retry_;
  std::chrono::milliseconds backoff_{0};
  bool closed_ = false;
  bool accept_failing_ = false;
  bool listening_ = false;
  std::uint16_t port_ = 0;
};

// One connection: reads requests one after another and answers each through the handler.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(TCP::socket&& socket, ServerCore& core) : stream_(std::move(socket)), core_(core) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = FormatEndpoint(ep);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { core_.Unregister(*this); }

  void Run() {
    if (!core_.Register(*this)) return CloseNow();
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->core_.Waiting(*self);
      self->DoReadHeader();
    });
  }

  // At shutdown: closes at once unless a request is being answered; then after its answer.
  void ShutdownClose() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->closing_ = true;
      if (!self->busy_) self->CloseNow();
    });
  }

  // Makes room for a new connection; chosen while no handler runs for it, and BeginAnswer()
  // refuses it from now on. An answer being written is cut off.
  void Evict() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
  }

  enum class Phase {
    kWaiting,   // idle, or reading a request: waits on the peer
    kHandling,  // the handler runs: the server's own work, never cut off
    kWriting,   // the answer goes out: waits on the peer once the socket takes no more
  };
  // Guarded by the core's lock.
  struct Shared {
    bool open = false;     // counted against the limit
    bool evicted = false;  // closed to make room; must not begin an answer
    Phase phase = Phase::kWaiting;
    // When the peer last moved things on: the start of the wait for a request, or the last
    // bytes of an answer it took. The connection stalled longest makes room first.
    std::chrono::steady_clock::time_point waiting_since = std::chrono::steady_clock::now();
    // Answers begun on this connection. One that has had an answer makes room before one still
    // waiting for its first.
    std::uint64_t answers = 0;
  };
  Shared shared;

 private:
  void DoReadHeader() {
    parser_.emplace();  // Beast's standard limits: 8 KiB of headers, 1 MiB of body
    stream_.expires_after(core_.Options().read_header_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::OnReadHeader, shared_from_this()));
  }

  // Between requests there is no time-out: wait for the first byte, then time the headers.
  void DoWaitIdle() {
    stream_.expires_never();
    stream_.socket().async_wait(TCP::socket::wait_read,
                                [self = shared_from_this()](beast::error_code ec) {
                                  if (ec || self->closing_) return self->CloseNow();
                                  self->core_.Waiting(*self);
                                  self->DoReadHeader();
                                });
  }

  void OnReadHeader(beast::error_code ec, std::size_t) {
    if (ec) return OnReadError(ec);
    stream_.expires_never();
    if (parser_->is_done()) return HandleRequest();
    auto expect = parser_->get()[bhttp::field::expect];
    if (beast::iequals(expect, "100-continue")) {
      continue_ =
          bhttp::response<bhttp::empty_body>(bhttp::status::continue_, parser_->get().version());
      stream_.expires_after(core_.Options().write_stall_timeout);  // a few bytes: all or nothing
      bhttp::async_write(stream_, continue_,
                         [self = shared_from_this()](beast::error_code wec, std::size_t) {
                           if (wec || self->closing_) return self->CloseNow();
                           self->stream_.expires_never();
                           self->DoReadBody();
                         });
      return;
    }
    DoReadBody();
  }

  void DoReadBody() {
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->OnReadError(ec);
                        self->HandleRequest();
                      });
  }

  void OnReadError(const beast::error_code& ec) {
    if (ec == net::error::operation_aborted) return CloseNow();  // closed by shutdown or evicted
    if (ec == bhttp::error::header_limit) {
      return AnswerAndClose(Response::Text(431, "431 Request Header Fields Too Large\n"));
    }
    if (ec == bhttp::error::body_limit) {
      return AnswerAndClose(Response::Text(413, "413 Request Entity Too Large\n"));
    }
    if (IsParseError(ec) && ec != bhttp::error::end_of_stream &&
        ec != bhttp::error::partial_message) {
      return AnswerAndClose(Response::Text(400, "400 Bad Request\n"));
    }
    CloseNow();  // peer gone, time-out, or a socket failure
  }

  void HandleRequest() {
    if (!BeginAnswer()) return;
    BeastRequest msg = parser_->release();
    Request req = FromBeast(msg, remote_);
    Response res = core_.Serve(req);
    bool keep_alive = msg.keep_alive() && !core_.ShuttingDown();
    Send(std::move(res), msg.version(), keep_alive, msg.method() == bhttp::verb::head);
  }

  void AnswerAndClose(Response res) {
    if (!BeginAnswer()) return;
    Send(std::move(res), 11, false, false);
  }

  bool BeginAnswer() {
    if (!core_.BeginAnswer(*this)) {
      CloseNow();
      return false;
    }
    busy_ = true;
    return true;
  }

  void EndAnswer() {
    busy_ = false;
    core_.EndAnswer(*this);
  }

  void Send(Response res, unsigned version, bool keep_alive, bool head) {
    try {
      ToBeast(std::move(res), version, keep_alive, head, res_);
    } catch (const std::exception& e) {
      logging::With("error", e.what()).Error("http response could not be built");
      EndAnswer();
      return CloseNow();
    }
    core_.WriteProgress(*this);
    serializer_.emplace(res_);
    DoWrite(keep_alive);
  }

  // Writes the answer piece by piece, each piece with the stall time-out: a peer that reads
  // slowly is served, one that stops reading loses the connection.
  void DoWrite(bool keep_alive) {
    stream_.expires_after(core_.Options().write_stall_timeout);
    bhttp::async_write_some(
        stream_, *serializer_,
        beast::bind_front_handler(&Session::OnWriteSome, shared_from_this(), keep_alive));
  }

  void OnWriteSome(bool keep_alive, beast::error_code ec, std::size_t written) {
    if (!ec && !serializer_->is_done()) {
      if (written > 0) core_.WriteProgress(*this);
      return DoWrite(keep_alive);
    }
    serializer_.reset();
    OnWrite(keep_alive, ec);
  }

  void OnWrite(bool keep_alive, beast::error_code ec) {
    EndAnswer();
    if (ec) return CloseNow();
    if (!keep_alive || closing_) return CloseLingering();
    if (buffer_.size() > 0) return DoReadHeader();  // pipelined request already buffered
    DoWaitIdle();
  }

  // Half-closes, then drains the peer's input for a moment before the socket closes.
  void CloseLingering() {
    beast::error_code ec;
    stream_.socket().shutdown(TCP::socket::shutdown_send, ec);
    if (ec) return CloseNow();
    buffer_.consume(buffer_.size());
    stream_.expires_after(kLingerTime);
    DoDrain();
  }

  void DoDrain() {
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->buffer_.consume(self->buffer_.size());
                              if (ec || self->closing_) return self->CloseNow();
                              self->DoDrain();
                            });
  }

  void CloseNow() {
    stream_.close();  // the socket and its time-out timer
    core_.ConnectionClosed(*this);
  }

  beast::tcp_stream stream_;
  ServerCore& core_;  // outlives every session: they live in its io_context
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  BeastResponse res_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;  // of res_
  bhttp::response<bhttp::empty_body> continue_;
  std::string remote_;
  bool busy_ = false;     // between a complete request and its written answer
  bool closing_ = false;  // shutdown asked for the connection to end
};

Response ServerCore::Serve(Request& req) const {
  try {
    return handler_ ? handler_(req) : Response::Text(404, "404 page not found\n");
  } catch (const std::exception& e) {
    logging::With("error", e.what()).Error("http handler failed");
  } catch (...) {
    logging::Error("http handler failed");
  }
  return Response::Text(500, "500 Internal Server Error\n");
}

bool ServerCore::Register(Session& session) {
  std::lock_guard lock(mu_);
  if (ShuttingDown()) return false;
  sessions_.push_back(&session);
  session.shared.open = true;
  ++open_;
  return true;
}

void ServerCore::Unregister(Session& session) {
  std::lock_guard lock(mu_);
  MarkClosedLocked(session);
  std::erase(sessions_, &session);
}

void ServerCore::MarkClosedLocked(Session& session) {
  if (!session.shared.open) return;
  session.shared.open = false;
  --open_;
}

void ServerCore::ConnectionClosed(Session& session) {
  std::lock_guard lock(mu_);
  MarkClosedLocked(session);
}

void ServerCore::Waiting(Session& session) {
  std::lock_guard lock(mu_);
  session.shared.waiting_since = std::chrono::steady_clock::now();
}

bool ServerCore::BeginAnswer(Session& session) {
  std::lock_guard lock(mu_);
  if (session.shared.evicted) return false;
  session.shared.phase = Session::Phase::kHandling;
  ++session.shared.answers;
  ++active_;
  return true;
}

void ServerCore::WriteProgress(Session& session) {
  std::lock_guard lock(mu_);
  session.shared.phase = Session::Phase::kWriting;
  session.shared.waiting_since = std::chrono::steady_clock::now();
}

void ServerCore::EndAnswer(Session& session) {
  {
    std::lock_guard lock(mu_);
    session.shared.phase = Session::Phase::kWaiting;
    session.shared.waiting_since = std::chrono::steady_clock::now();
    --active_;
  }
  cv_.notify_all();
}

// An empty host listens on every interface, IPv6 and IPv4 alike where the host allows it.
Status ServerCore::Listen(const std::string& host, int port) {
  if (port < 0 || port > 65535) return Fail(Errorf("listen tcp {}: invalid port", address_));
  auto tcp_port = static_cast<unsigned short>(port);
  std::vector<TCP::endpoint> endpoints;
  if (host.empty()) {
    endpoints = {TCP::endpoint(TCP::v6(), tcp_port), TCP::endpoint(TCP::v4(), tcp_port)};
  } else {
    // An IPv6 address may come in brackets, as in URLs.
    std::string_view name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
      name = name.substr(1, name.size() - 2);
    }
    beast::error_code ec;
    TCP::resolver resolver(ioc_);
    auto results = resolver.resolve(name, std::to_string(port), TCP::resolver::passive, ec);
    if (ec) return Fail(Errorf("listen tcp {}: {}", address_, ec.message()));
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }
  std::optional<Error> first_error;
  for (const auto& ep : endpoints) {
    beast::error_code ec = TryListen(ep);
    if (!ec) return {};
    if (!first_error) first_error = Errorf("listen tcp {}: {}", address_, ec.message());
  }
  if (!first_error) first_error = Errorf("listen tcp {}: no address to listen on", address_);
  return Fail(*first_error);
}

beast::error_code ServerCore::TryListen(const TCP::endpoint& ep) {
  beast::error_code ec;
  acceptor_.open(ep.protocol(), ec);
  if (!ec && ep.protocol() == TCP::v6()) acceptor_.set_option(net::ip::v6_only(false), ec);
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (!ec) acceptor_.non_blocking(true, ec);  // the batch in OnAccept must not wait
  if (ec) {
    beast::error_code ignored;
    acceptor_.close(ignored);
  }
  return ec;
}

void ServerCore::Start(WaitGroup& wg, const std::string& host, int port) {
  if (auto st = Listen(host, port); !st) {
    wg.Go([err = st.error()] {
      logging::WithError(err).Error("http server stopped unexpectedly");
      logging::WithError(err).Info("http server stopped");
    });
    return;
  }
  listening_ = true;
  beast::error_code ec;
  auto local = acceptor_.local_endpoint(ec);
  port_ = ec ? 0 : local.port();
  // Queued before the threads start, so run() has work from the outset.
  net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->DoAccept(); });
  for (int i = 0; i < options_.threads; ++i) {
    wg.Go([self = shared_from_this()] { self->Run(); });
  }
}

void ServerCore::Run() {
  SetCurrentThreadName(fmt::format("http:{}", port_));
  running_.fetch_add(1, std::memory_order_relaxed);
  while (true) {
    try {
      ioc_.run();
      break;
    } catch (const std::exception& e) {
      logging::With("error", e.what()).Error("http server worker failed");
    } catch (...) {
      logging::Error("http server worker failed");
    }
  }
  // A shutdown that gave up stopped the io_context with handlers still queued, some of them
  // holding this core: the last thread out lets them finish (the acceptor and every connection
  // are closed by then, so each completes at once) so that nothing keeps the core alive.
  if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1 && ioc_.stopped()) {
    try {
      ioc_.restart();
      ioc_.poll();
    } catch (...) {
      logging::Error("http server worker failed");
    }
  }
}

void ServerCore::DoAccept() {
  if (closed_) return Stopped(kErrServerClosed);
  acceptor_.async_accept(net::make_strand(ioc_),
                         beast::bind_front_handler(&ServerCore::OnAccept, shared_from_this()));
}

void ServerCore::OnAccept(beast::error_code ec, TCP::socket socket) {
  if (closed_) return Stopped(kErrServerClosed);
  if (ec) return AcceptFailed(ec);
  if (accept_failing_) {
    accept_failing_ = false;
    backoff_ = std::chrono::milliseconds(0);
    logging::Info("http server on {} accepts connections again", address_);
  }
  Admit(std::move(socket));
  // Connections already waiting in the backlog are taken now, a few at a time, not one per turn
  // of the loop: behind clients that reconnect as fast as they are closed, a probe would
  // otherwise wait a turn of every busy connection for each connection queued before it.
  for (int i = 1; i < kAcceptBatch && !closed_; ++i) {
    TCP::socket next(net::make_strand(ioc_));
    beast::error_code again;
    acceptor_.accept(next, again);
    if (again) break;  // none waiting (would block), or a failure the next async accept reports
    Admit(std::move(next));
  }
  DoAccept();
}

// Out of descriptors or memory: the pending connection stays queued and the next accept would
// fail at once, so wait before trying again. Reported once at error level until accepting works
// again; nothing here ends the server.
void ServerCore::AcceptFailed(const beast::error_code& ec) {
  if (IsConnectionFailure(ec)) return DoAccept();
  backoff_ = std::clamp(backoff_ * 2, kMinAcceptBackoff, kMaxAcceptBackoff);
  const Error err = Errorf("accept tcp {}: {}", address_, ec.message());
  if (!accept_failing_) {
    accept_failing_ = true;
    logging::WithError(err).Error("http server cannot accept connections, retrying");
  } else {
    logging::WithError(err).Debug("http server cannot accept connections, retrying in {} ms",
                                  backoff_.count());
  }
  retry_.expires_after(backoff_);
  retry_.async_wait([self = shared_from_this()](beast::error_code) { self->DoAccept(); });
}

// Keeps at most max_connections: beyond it the connection that has waited on its peer longest
// makes room (idle, still sending its request, or not reading its answer), those that have had
// an answer before those still waiting for their first, or the new one is closed when a handler
// runs for every connection. A client that never reads thus ages like an idle one, and a fresh
// probe outlives it even while a flood of newcomers keeps every slot busy.
void ServerCore::Admit(TCP::socket socket) {
  std::shared_ptr<Session> victim;
  bool refuse = false;
  {
    std::lock_guard lock(mu_);
    if (ShuttingDown()) {
      refuse = true;
    } else if (open_ >= options_.max_connections) {
      // Connections already answered go first: a client that pipelines without reading has
      // had answers, a fresh probe has not, however briefly the others last moved.
      Session* oldest = nullptr;
      for (Session* s : sessions_) {
        if (!s->shared.open || s->shared.phase == Session::Phase::kHandling) continue;
        if (oldest == nullptr) {
          oldest = s;
          continue;
        }
        const bool served = s->shared.answers > 0;
        const bool oldest_served = oldest->shared.answers > 0;
        if (served != oldest_served ? served
                                    : s->shared.waiting_since < oldest->shared.waiting_since) {
          oldest = s;
        }
      }
      if (oldest != nullptr) victim = oldest->weak_from_this().lock();
      if (victim) {
        victim->shared.evicted = true;
        MarkClosedLocked(*victim);
      } else {
        refuse = true;
      }
    }
  }
  if (refuse) {
    logging::Debug(
        "http server on {} holds {} connections, each running a handler: closing a new one",
        address_, options_.max_connections);
    beast::error_code ignored;
    socket.close(ignored);
    return;
  }
  if (victim) {
    logging::Debug("http server on {} holds {} connections: closing the one stalled longest",
                   address_, options_.max_connections);
    victim->Evict();
  }
  std::make_shared<Session>(std::move(socket), *this)->Run();
}

void ServerCore::Stopped(const Error& err) {
  beast::error_code ec;
  acceptor_.close(ec);
  if (stop_logged_.exchange(true)) return;
  logging::WithError(err).Info("http server stopped");
}

void ServerCore::Shutdown() {
  auto deadline = std::chrono::steady_clock::now() + options_.shutdown_timeout;
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mu_);
    shutting_down_.store(true, std::memory_order_release);
    for (Session* s : sessions_) {
      if (auto held = s->weak_from_this().lock()) live.push_back(std::move(held));
    }
  }
  if (listening_) {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      self->closed_ = true;
      beast::error_code ec;
      self->acceptor_.close(ec);
      self->retry_.cancel();
    });
  }
  for (auto& s : live) s->ShutdownClose();
  live.clear();

  std::optional<Error> err;
  {
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, deadline, [this] { return active_ == 0; })) {
      err = Error::WithCause(
          fmt::format("{}, requests in progress: {}", kErrShutdownDeadline, active_),
          kErrShutdownDeadline);
    }
  }
  if (err) {
    // Threads still inside a handler leave once it returns; nothing else is served.
    ioc_.stop();
    // When every thread was held by a handler, the listener never got to say it stopped.
    if (listening_ && !stop_logged_.exchange(true)) {
      logging::WithError(kErrServerClosed).Info("http server stopped");
    }
    logging::Info("http server shutdown error: {}", *err);
  }
  logging::Info("http server shutdown complete");
}

}  // namespace detail

Server::Server(std::shared_ptr<detail::ServerCore> core) : core_(std::move(core)) {}
Server::~Server() { Shutdown(); }

std::unique_ptr<Server> Server::Start(WaitGroup& wg, std::string_view host, int port,
                                      HandlerFunc handler, ServerOptions options) {
  std::string address = fmt::format("{}:{}", host, port);
  logging::Info("HTTP interface starting on {}", address);
  auto core = std::make_shared<detail::ServerCore>(address, std::move(handler), options);
  core->Start(wg, std::string(host), port);
  return std::unique_ptr<Server>(new Server(std::move(core)));
}

std::uint16_t Server::Port() const noexcept { return core_->Port(); }
const std::string& Server::Address() const noexcept { return core_->Address(); }
void Server::Shutdown() {
  if (shut_down_.exchange(true)) return;
  core_->Shutdown();
}

bool IsListenHost(std::string_view host) {
  if (host.empty()) return true;
  std::string_view literal = host;
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) literal = host.substr(1, host.size() - 2);
  beast::error_code ec;
  const auto address = net::ip::make_address(std::string(literal), ec);
  if (!ec) return !bracketed || address.is_v6();
  if (bracketed) return false;
  // A name: at most 253 characters with an optional final dot, labels of 1 to 63.
  std::string_view name = host;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (label == 0 || label > 63 || name[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const char c = name[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && !(c == '-' && label > 0)) return false;
    ++label;
  }
  return true;
}

std::unique_ptr<Server> StartServer(WaitGroup& wg, std::string_view host, int port,
                                    HandlerFunc handler, ServerOptions options) {
  return Server::Start(wg, host, port, std::move(handler), options);
}

}  // namespace korvane::http
