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

const Error ErrServerClosed("http: server closed");
const Error ErrShutdownDeadline("shutdown deadline exceeded");

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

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

std::string format_endpoint(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

bool body_forbidden(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// One connection: reads requests one after another and answers each through the handler.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, std::shared_ptr<State> state)
      : stream_(std::move(socket)), state_(std::move(state)) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = format_endpoint(ep);
  }

  ~Session() {
    std::lock_guard lock(state_->mu);
    state_->sessions.erase(this);
  }

  void run() {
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
      if (refused) return self->close_now();
      self->do_read_header();
    });
  }

  // At shutdown: closes at once unless a request is being answered; then after its answer.
  void shutdown_close() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->closing_ = true;
      if (!self->busy_) self->close_now();
    });
  }

 private:
  void do_read_header() {
    parser_.emplace();  // Beast's standard limits: 8 KiB of headers, 1 MiB of body
    stream_.expires_after(state_->options.read_header_timeout);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        beast::bind_front_handler(&Session::on_read_header, shared_from_this()));
  }

  // Between requests there is no time-out: wait for the first byte, then time the headers.
  void do_wait_idle() {
    stream_.expires_never();
    stream_.socket().async_wait(tcp::socket::wait_read,
                                [self = shared_from_this()](beast::error_code ec) {
                                  if (ec || self->closing_) return self->close_now();
                                  self->do_read_header();
                                });
  }

  void on_read_header(beast::error_code ec, std::size_t) {
    if (ec) return on_read_error(ec);
    stream_.expires_never();
    if (parser_->is_done()) return handle_request();
    auto expect = parser_->get()[bhttp::field::expect];
    if (beast::iequals(expect, "100-continue")) {
      continue_ =
          bhttp::response<bhttp::empty_body>(bhttp::status::continue_, parser_->get().version());
      bhttp::async_write(stream_, continue_,
                         [self = shared_from_this()](beast::error_code wec, std::size_t) {
                           if (wec || self->closing_) return self->close_now();
                           self->do_read_body();
                         });
      return;
    }
    do_read_body();
  }

  void do_read_body() {
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->on_read_error(ec);
                        self->handle_request();
                      });
  }

  void on_read_error(const beast::error_code& ec) {
    if (ec == net::error::operation_aborted) return;  // closed by shutdown
    if (ec == bhttp::error::header_limit) {
      return answer_and_close(Response::text(431, "431 Request Header Fields Too Large\n"));
    }
    if (ec == bhttp::error::body_limit) {
      return answer_and_close(Response::text(413, "413 Request Entity Too Large\n"));
    }
    if (is_parse_error(ec) && ec != bhttp::error::end_of_stream &&
        ec != bhttp::error::partial_message) {
      return answer_and_close(Response::text(400, "400 Bad Request\n"));
    }
    close_now();  // peer gone, time-out, or a socket failure
  }

  void handle_request() {
    begin_answer();
    bhttp::request<bhttp::string_body> msg = parser_->release();
    Request req = Request::make(std::string(msg.method_string()), std::string(msg.target()));
    req.version = msg.version();
    for (const auto& field : msg) {
      req.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    req.body = std::move(msg.body());
    req.remote_address = remote_;

    Response res;
    try {
      res = state_->handler ? state_->handler(req) : Response::text(404, "404 page not found\n");
    } catch (const std::exception& e) {
      logging::with("error", e.what()).error("http handler failed");
      res = Response::text(500, "500 Internal Server Error\n");
    } catch (...) {
      logging::error("http handler failed");
      res = Response::text(500, "500 Internal Server Error\n");
    }
    bool keep_alive = msg.keep_alive() && !state_->shutting_down;
    send(std::move(res), msg.version(), keep_alive, msg.method() == bhttp::verb::head);
  }

  void answer_and_close(Response res) {
    begin_answer();
    send(std::move(res), 11, false, false);
  }

  void begin_answer() {
    busy_ = true;
    std::lock_guard lock(state_->mu);
    ++state_->active;
  }

  void end_answer() {
    busy_ = false;
    std::lock_guard lock(state_->mu);
    --state_->active;
    state_->cv.notify_all();
  }

  void send(Response res, unsigned version, bool keep_alive, bool head) {
    try {
      if (res.status < 100 || res.status > 999)
        res = Response::text(500, "500 Internal Server Error\n");
      res_ = {};
      res_.version(version);
      res_.result(static_cast<unsigned>(res.status));
      for (const auto& [name, value] : res.headers) {
        if (!name.empty()) res_.insert(name, value);
      }
      if (body_forbidden(res.status)) res.body.clear();
      res_.body() = std::move(res.body);
      res_.keep_alive(keep_alive);
      res_.prepare_payload();
      if (head) res_.body().clear();  // the length stays announced, the bytes are not sent
    } catch (const std::exception& e) {
      logging::with("error", e.what()).error("http response could not be built");
      end_answer();
      return close_now();
    }
    bhttp::async_write(
        stream_, res_,
        beast::bind_front_handler(&Session::on_write, shared_from_this(), keep_alive));
  }

  void on_write(bool keep_alive, beast::error_code ec, std::size_t) {
    end_answer();
    if (ec) return close_now();
    if (!keep_alive || closing_) return close_lingering();
    if (buffer_.size() > 0) return do_read_header();  // pipelined request already buffered
    do_wait_idle();
  }

  // Half-closes, then drains the peer's input for a moment before the socket closes.
  void close_lingering() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close_now();
    buffer_.consume(buffer_.size());
    stream_.expires_after(kLingerTime);
    do_drain();
  }

  void do_drain() {
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->buffer_.consume(self->buffer_.size());
                              if (ec || self->closing_) return self->close_now();
                              self->do_drain();
                            });
  }

  void close_now() {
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
  Status listen(const std::string& host, int port, const std::string& address) {
    if (port < 0 || port > 65535) return fail(errorf("listen tcp {}: invalid port", address));
    auto tcp_port = static_cast<unsigned short>(port);
    std::vector<tcp::endpoint> endpoints;
    if (host.empty()) {
      endpoints = {tcp::endpoint(tcp::v6(), tcp_port), tcp::endpoint(tcp::v4(), tcp_port)};
    } else {
      beast::error_code ec;
      tcp::resolver resolver(ioc_);
      auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
      if (ec) return fail(errorf("listen tcp {}: {}", address, ec.message()));
      for (const auto& r : results) endpoints.push_back(r.endpoint());
    }
    std::optional<Error> first_error;
    for (const auto& ep : endpoints) {
      beast::error_code ec = try_listen(ep);
      if (!ec) return {};
      if (!first_error) first_error = errorf("listen tcp {}: {}", address, ec.message());
    }
    if (!first_error) first_error = errorf("listen tcp {}: no address to listen on", address);
    return fail(*first_error);
  }

  std::uint16_t port() const {
    beast::error_code ec;
    auto ep = acceptor_.local_endpoint(ec);
    return ec ? 0 : ep.port();
  }

  void run() {
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->do_accept(); });
  }

  void close() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      self->closed_ = true;
      beast::error_code ec;
      self->acceptor_.close(ec);
      self->retry_.cancel();
    });
  }

 private:
  beast::error_code try_listen(const tcp::endpoint& ep) {
    beast::error_code ec;
    acceptor_.open(ep.protocol(), ec);
    if (!ec && ep.protocol() == tcp::v6()) acceptor_.set_option(net::ip::v6_only(false), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      acceptor_.close(ignored);
    }
    return ec;
  }

  void do_accept() {
    if (closed_) return stopped(ErrServerClosed);
    acceptor_.async_accept(net::make_strand(ioc_),
                           beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
  }

  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (closed_) return stopped(ErrServerClosed);
    if (!ec) {
      backoff_ = std::chrono::milliseconds(0);
      std::make_shared<Session>(std::move(socket), state_)->run();
      return do_accept();
    }
    if (ec == net::error::connection_aborted || ec == net::error::connection_reset ||
        ec == net::error::interrupted || ec == net::error::try_again) {
      return do_accept();
    }
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory || ec == boost::system::errc::too_many_files_open_in_system) {
      backoff_ = std::min(kMaxAcceptBackoff, std::max(std::chrono::milliseconds(5), backoff_ * 2));
      logging::with("error", ec.message())
          .warning("http server accept failed, retrying in {} ms", backoff_.count());
      retry_.expires_after(backoff_);
      retry_.async_wait([self = shared_from_this()](beast::error_code) { self->do_accept(); });
      return;
    }
    Error err = errorf("accept: {}", ec.message());
    logging::with_error(err).error("http server stopped unexpectedly");
    stopped(err);
  }

  void stopped(const Error& err) {
    beast::error_code ec;
    acceptor_.close(ec);
    if (state_->stop_logged.exchange(true)) return;
    logging::with_error(err).info("http server stopped");
  }

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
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

  void start(WaitGroup& wg, const std::string& host, int port, const std::shared_ptr<Core>& self) {
    listener_ = std::make_shared<Listener>(ioc_, state_);
    if (auto st = listener_->listen(host, port, address_); !st) {
      listener_.reset();
      wg.go([err = st.error()] {
        logging::with_error(err).error("http server stopped unexpectedly");
        logging::with_error(err).info("http server stopped");
      });
      return;
    }
    port_ = listener_->port();
    listener_->run();  // queued before the threads start, so run() has work from the outset
    int threads = std::max(1, state_->options.threads);
    for (int i = 0; i < threads; ++i) {
      wg.go([self] { self->run(); });
    }
  }

  void shutdown() {
    auto deadline = std::chrono::steady_clock::now() + state_->options.shutdown_timeout;
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(state_->mu);
      state_->shutting_down = true;
      for (auto& [ptr, weak] : state_->sessions) {
        if (auto s = weak.lock()) live.push_back(std::move(s));
      }
    }
    if (listener_) listener_->close();
    for (auto& s : live) s->shutdown_close();
    live.clear();

    std::optional<Error> err;
    {
      std::unique_lock lock(state_->mu);
      if (!state_->cv.wait_until(lock, deadline, [this] { return state_->active == 0; })) {
        err = Error::wrap(fmt::format("%w, requests in progress: {}", state_->active),
                          ErrShutdownDeadline);
      }
    }
    if (err) {
      // Threads still inside a handler leave once it returns; nothing else is served.
      ioc_.stop();
      // When every thread was held by a handler, the listener never got to say it stopped.
      if (listener_ && !state_->stop_logged.exchange(true)) {
        logging::with_error(ErrServerClosed).info("http server stopped");
      }
      logging::info("http server shutdown error: {}", *err);
    }
    logging::info("http server shutdown complete");
  }

  std::uint16_t port() const noexcept { return port_; }
  const std::string& address() const noexcept { return address_; }

 private:
  void run() {
    while (true) {
      try {
        ioc_.run();
        return;
      } catch (const std::exception& e) {
        logging::with("error", e.what()).error("http server worker failed");
      } catch (...) {
        logging::error("http server worker failed");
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

std::shared_ptr<Server> Server::start(WaitGroup& wg, std::string_view host, int port,
                                      HandlerFunc handler, ServerOptions options) {
  std::string address = fmt::format("{}:{}", host, port);
  logging::info("HTTP interface starting on {}", address);
  auto core = std::make_shared<Core>(address, std::move(handler), options);
  core->start(wg, std::string(host), port, core);
  return std::shared_ptr<Server>(new Server(std::move(core)));
}

std::uint16_t Server::port() const noexcept { return core_->port(); }
const std::string& Server::address() const noexcept { return core_->address(); }
void Server::shutdown() { core_->shutdown(); }

std::function<void()> start_server(WaitGroup& wg, std::string_view host, int port,
                                   HandlerFunc handler, ServerOptions options) {
  std::shared_ptr<Server> server = Server::start(wg, host, port, std::move(handler), options);
  return [server] { server->shutdown(); };
}

}  // namespace korvane::http
