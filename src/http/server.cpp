#include "http/server.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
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

#include "logging/log.hpp"

namespace korvane::http {

const Error kErrServerClosed("http: server closed");
const Error kErrShutdownDeadline("shutdown deadline exceeded");

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using Tcp = net::ip::tcp;

// How long a closing connection keeps reading what the peer still sends, so that our last answer
// is not lost to a reset caused by unread input.
constexpr std::chrono::milliseconds kLingerTime{500};
// Accept failures such as running out of descriptors are retried after a growing pause.
constexpr std::chrono::milliseconds kMaxAcceptBackoff{1000};

class Session;

// What the server, its listener and its sessions share.
struct State {
  HandlerFunc handler;
  ServerOptions options;

  std::mutex mu;
  std::condition_variable cv;
  int active = 0;  // requests read and not yet answered
  std::atomic<bool> shutting_down{false};
  std::atomic<bool> stop_logged{false};  // "http server stopped" is logged once
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
};

std::string FormatEndpoint(const Tcp::endpoint& ep) {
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

bool BodyForbidden(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// One connection: reads requests one after another and answers each through the handler.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Tcp::socket&& socket, std::shared_ptr<State> state)
      : stream_(std::move(socket)), state_(std::move(state)) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = FormatEndpoint(ep);
  }

  ~Session() {
    std::lock_guard lock(state_->mu);
    state_->sessions.erase(this);
  }

  void Run() {
    bool refused = false;
    {
      std::lock_guard lock(state_->mu);
      if (state_->shutting_down) {
        refused = true;
      } else {
        state_->sessions.emplace(this, weak_from_this());
      }
    }
    net::dispatch(stream_.get_executor(), [self = shared_from_this(), refused] {
      if (refused) return self->CloseNow();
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

 private:
  void DoReadHeader() {
    parser_.emplace();  // Beast's standard limits: 8 KiB of headers, 1 MiB of body
    stream_.expires_after(state_->options.read_header_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::OnReadHeader, shared_from_this()));
  }

  // Between requests there is no time-out: wait for the first byte, then time the headers.
  void DoWaitIdle() {
    stream_.expires_never();
    stream_.socket().async_wait(Tcp::socket::wait_read,
                                [self = shared_from_this()](beast::error_code ec) {
                                  if (ec || self->closing_) return self->CloseNow();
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
      bhttp::async_write(stream_, continue_,
                         [self = shared_from_this()](beast::error_code wec, std::size_t) {
                           if (wec || self->closing_) return self->CloseNow();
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
    if (ec == net::error::operation_aborted) return;  // closed by shutdown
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
    BeginAnswer();
    bhttp::request<bhttp::string_body> msg = parser_->release();
    Request req = Request::Make(std::string(msg.method_string()), std::string(msg.target()));
    req.version = msg.version();
    for (const auto& field : msg) {
      req.headers.Add(std::string(field.name_string()), std::string(field.value()));
    }
    req.body = std::move(msg.body());
    req.remote_address = remote_;

    Response res;
    try {
      res = state_->handler ? state_->handler(req) : Response::Text(404, "404 page not found\n");
    } catch (const std::exception& e) {
      logging::With("error", e.what()).Error("http handler failed");
      res = Response::Text(500, "500 Internal Server Error\n");
    } catch (...) {
      logging::Error("http handler failed");
      res = Response::Text(500, "500 Internal Server Error\n");
    }
    bool keep_alive = msg.keep_alive() && !state_->shutting_down;
    Send(std::move(res), msg.version(), keep_alive, msg.method() == bhttp::verb::head);
  }

  void AnswerAndClose(Response res) {
    BeginAnswer();
    Send(std::move(res), 11, false, false);
  }

  void BeginAnswer() {
    busy_ = true;
    std::lock_guard lock(state_->mu);
    ++state_->active;
  }

  void EndAnswer() {
    busy_ = false;
    std::lock_guard lock(state_->mu);
    --state_->active;
    state_->cv.notify_all();
  }

  void Send(Response res, unsigned version, bool keep_alive, bool head) {
    try {
      if (res.status < 100 || res.status > 999)
        res = Response::Text(500, "500 Internal Server Error\n");
      res_ = {};
      res_.version(version);
      res_.result(static_cast<unsigned>(res.status));
      for (const auto& [name, value] : res.headers) {
        if (!name.empty()) res_.insert(name, value);
      }
      if (BodyForbidden(res.status)) res.body.clear();
      res_.body() = std::move(res.body);
      res_.keep_alive(keep_alive);
      res_.prepare_payload();
      if (head) res_.body().clear();  // the length stays announced, the bytes are not sent
    } catch (const std::exception& e) {
      logging::With("error", e.what()).Error("http response could not be built");
      EndAnswer();
      return CloseNow();
    }
    bhttp::async_write(
        stream_, res_,
        beast::bind_front_handler(&Session::OnWrite, shared_from_this(), keep_alive));
  }

  void OnWrite(bool keep_alive, beast::error_code ec, std::size_t) {
    EndAnswer();
    if (ec) return CloseNow();
    if (!keep_alive || closing_) return CloseLingering();
    if (buffer_.size() > 0) return DoReadHeader();  // pipelined request already buffered
    DoWaitIdle();
  }

  // Half-closes, then drains the peer's input for a moment before the socket closes.
  void CloseLingering() {
    beast::error_code ec;
    stream_.socket().shutdown(Tcp::socket::shutdown_send, ec);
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
    beast::error_code ec;
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bhttp::response<bhttp::string_body> res_;
  bhttp::response<bhttp::empty_body> continue_;
  std::shared_ptr<State> state_;
  std::string remote_;
  bool busy_ = false;     // between a complete request and its written answer
  bool closing_ = false;  // shutdown asked for the connection to end
};

// Accepts connections until closed.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, std::shared_ptr<State> state)
      : ioc_(ioc),
        acceptor_(net::make_strand(ioc)),
        retry_(acceptor_.get_executor()),
        state_(std::move(state)) {}

  // An empty host listens on every interface, IPv6 and IPv4 alike where the host allows it.
  Status Listen(const std::string& host, int port, const std::string& address) {
    if (port < 0 || port > 65535) return Fail(Errorf("listen tcp {}: invalid port", address));
    auto tcp_port = static_cast<unsigned short>(port);
    std::vector<Tcp::endpoint> endpoints;
    if (host.empty()) {
      endpoints = {Tcp::endpoint(Tcp::v6(), tcp_port), Tcp::endpoint(Tcp::v4(), tcp_port)};
    } else {
      beast::error_code ec;
      Tcp::resolver resolver(ioc_);
      auto results = resolver.resolve(host, std::to_string(port), Tcp::resolver::passive, ec);
      if (ec) return Fail(Errorf("listen tcp {}: {}", address, ec.message()));
      for (const auto& r : results) endpoints.push_back(r.endpoint());
    }
    std::optional<Error> first_error;
    for (const auto& ep : endpoints) {
      beast::error_code ec = TryListen(ep);
      if (!ec) return {};
      if (!first_error) first_error = Errorf("listen tcp {}: {}", address, ec.message());
    }
    if (!first_error) first_error = Errorf("listen tcp {}: no address to listen on", address);
    return Fail(*first_error);
  }

  std::uint16_t Port() const {
    beast::error_code ec;
    auto ep = acceptor_.local_endpoint(ec);
    return ec ? 0 : ep.port();
  }

  void Run() {
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->DoAccept(); });
  }

  void Close() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      self->closed_ = true;
      beast::error_code ec;
      self->acceptor_.close(ec);
      self->retry_.cancel();
    });
  }

 private:
  beast::error_code TryListen(const Tcp::endpoint& ep) {
    beast::error_code ec;
    acceptor_.open(ep.protocol(), ec);
    if (!ec && ep.protocol() == Tcp::v6()) acceptor_.set_option(net::ip::v6_only(false), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      acceptor_.close(ignored);
    }
    return ec;
  }

  void DoAccept() {
    if (closed_) return Stopped(kErrServerClosed);
    acceptor_.async_accept(net::make_strand(ioc_),
                           beast::bind_front_handler(&Listener::OnAccept, shared_from_this()));
  }

  void OnAccept(beast::error_code ec, Tcp::socket socket) {
    if (closed_) return Stopped(kErrServerClosed);
    if (!ec) {
      backoff_ = std::chrono::milliseconds(0);
      std::make_shared<Session>(std::move(socket), state_)->Run();
      return DoAccept();
    }
    if (ec == net::error::connection_aborted || ec == net::error::connection_reset ||
        ec == net::error::interrupted || ec == net::error::try_again) {
      return DoAccept();
    }
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory || ec == boost::system::errc::too_many_files_open_in_system) {
      backoff_ = std::min(kMaxAcceptBackoff, std::max(std::chrono::milliseconds(5), backoff_ * 2));
      logging::With("error", ec.message())
          .Warning("http server accept failed, retrying in {} ms", backoff_.count());
      retry_.expires_after(backoff_);
      retry_.async_wait([self = shared_from_this()](beast::error_code) { self->DoAccept(); });
      return;
    }
    Error err = Errorf("accept: {}", ec.message());
    logging::WithError(err).Error("http server stopped unexpectedly");
    Stopped(err);
  }

  void Stopped(const Error& err) {
    beast::error_code ec;
    acceptor_.close(ec);
    if (state_->stop_logged.exchange(true)) return;
    logging::WithError(err).Info("http server stopped");
  }

  net::io_context& ioc_;
  Tcp::acceptor acceptor_;
  net::steady_timer retry_;
  std::shared_ptr<State> state_;
  std::chrono::milliseconds backoff_{0};
  bool closed_ = false;
};

}  // namespace

class Server::Core {
 public:
  Core(std::string address, HandlerFunc handler, ServerOptions options)
      : address_(std::move(address)), state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    state_->options = options;
  }

  void Start(WaitGroup& wg, const std::string& host, int port, const std::shared_ptr<Core>& self) {
    listener_ = std::make_shared<Listener>(ioc_, state_);
    if (auto st = listener_->Listen(host, port, address_); !st) {
      listener_.reset();
      wg.Go([err = st.error()] {
        logging::WithError(err).Error("http server stopped unexpectedly");
        logging::WithError(err).Info("http server stopped");
      });
      return;
    }
    port_ = listener_->Port();
    listener_->Run();  // queued before the threads start, so run() has work from the outset
    int threads = std::max(1, state_->options.threads);
    for (int i = 0; i < threads; ++i) {
      wg.Go([self] { self->Run(); });
    }
  }

  void Shutdown() {
    auto deadline = std::chrono::steady_clock::now() + state_->options.shutdown_timeout;
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(state_->mu);
      state_->shutting_down = true;
      for (auto& [ptr, weak] : state_->sessions) {
        if (auto s = weak.lock()) live.push_back(std::move(s));
      }
    }
    if (listener_) listener_->Close();
    for (auto& s : live) s->ShutdownClose();
    live.clear();

    std::optional<Error> err;
    {
      std::unique_lock lock(state_->mu);
      if (!state_->cv.wait_until(lock, deadline, [this] { return state_->active == 0; })) {
        err = Error::WithCause(
            fmt::format("{}, requests in progress: {}", kErrShutdownDeadline, state_->active),
            kErrShutdownDeadline);
      }
    }
    if (err) {
      // Threads still inside a handler leave once it returns; nothing else is served.
      ioc_.stop();
      // When every thread was held by a handler, the listener never got to say it stopped.
      if (listener_ && !state_->stop_logged.exchange(true)) {
        logging::WithError(kErrServerClosed).Info("http server stopped");
      }
      logging::Info("http server shutdown error: {}", *err);
    }
    logging::Info("http server shutdown complete");
  }

  std::uint16_t Port() const noexcept { return port_; }
  const std::string& Address() const noexcept { return address_; }

 private:
  void Run() {
    while (true) {
      try {
        ioc_.run();
        return;
      } catch (const std::exception& e) {
        logging::With("error", e.what()).Error("http server worker failed");
      } catch (...) {
        logging::Error("http server worker failed");
      }
    }
  }

  std::string address_;
  std::shared_ptr<State> state_;
  net::io_context ioc_;
  std::shared_ptr<Listener> listener_;
  std::uint16_t port_ = 0;
};

Server::Server(std::shared_ptr<Core> core) : core_(std::move(core)) {}
Server::~Server() = default;

std::shared_ptr<Server> Server::Start(WaitGroup& wg, std::string_view host, int port,
                                      HandlerFunc handler, ServerOptions options) {
  std::string address = fmt::format("{}:{}", host, port);
  logging::Info("HTTP interface starting on {}", address);
  auto core = std::make_shared<Core>(address, std::move(handler), options);
  core->Start(wg, std::string(host), port, core);
  return std::shared_ptr<Server>(new Server(std::move(core)));
}

std::uint16_t Server::Port() const noexcept { return core_->Port(); }
const std::string& Server::Address() const noexcept { return core_->Address(); }
void Server::Shutdown() { core_->Shutdown(); }

std::function<void()> StartServer(WaitGroup& wg, std::string_view host, int port,
                                  HandlerFunc handler, ServerOptions options) {
  std::shared_ptr<Server> server = Server::Start(wg, host, port, std::move(handler), options);
  return [server] { server->Shutdown(); };
}

}  // namespace korvane::http
