#include "http/detail/server_core.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "common/thread_name.hpp"
#include "http/detail/session.hpp"
#include "logging/log.hpp"

namespace korvane::http::detail {
namespace {

// Connections accepted in one turn of the loop when several wait in the backlog.
constexpr int kAcceptBatch = 8;

}  // namespace

ServerCore::ServerCore(std::string address, HandlerFunc handler, ServerOptions options)
    : address_(std::move(address)),
      handler_(std::move(handler)),
      options_(options),
      connections_(std::max<std::size_t>(1, options.max_connections)),
      ioc_(std::max(1, options.threads)),
      acceptor_(net::make_strand(ioc_)),
      retry_(acceptor_.get_executor()),
      backoff_(address_) {
  options_.threads = std::max(1, options_.threads);
  options_.max_connections = connections_.MaxConnections();
}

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
    if (!ec) return Listening();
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

Status ServerCore::Listening() {
  listening_ = true;
  beast::error_code ec;
  auto local = acceptor_.local_endpoint(ec);
  port_ = ec ? 0 : local.port();
  // Queued before the threads start, so run() has work from the outset.
  net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->DoAccept(); });
  return {};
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
  backoff_.Accepted();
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
// fail at once, so wait before trying again.
void ServerCore::AcceptFailed(const beast::error_code& ec) {
  const auto pause = backoff_.Failed(ec);
  if (!pause) return DoAccept();
  retry_.expires_after(*pause);
  retry_.async_wait([self = shared_from_this()](beast::error_code) { self->DoAccept(); });
}

void ServerCore::Admit(TCP::socket socket) {
  const Admission::Decision decision = connections_.Admit();
  if (decision.refuse) {
    logging::Debug(
        "http server on {} holds {} connections, each running a handler: closing a new one",
        address_, options_.max_connections);
    beast::error_code ignored;
    socket.close(ignored);
    return;
  }
  if (decision.evict) {
    logging::Debug("http server on {} holds {} connections: closing the one stalled longest",
                   address_, options_.max_connections);
    decision.evict->Evict();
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
  std::vector<std::shared_ptr<Session>> live = connections_.BeginShutdown();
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
  if (const int active = connections_.WaitForAnswers(deadline); active > 0) {
    err =
        Error::WithCause(fmt::format("{}, requests in progress: {}", kErrShutdownDeadline, active),
                         kErrShutdownDeadline);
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

}  // namespace korvane::http::detail
