#pragma once

// What one server is made of: options, handler, the listening socket and its accept loop, the
// connections it holds (Admission) and the threads' io_context. Shared by the Server handle, the
// serving threads the handle owns, and the sessions.
//
//   auto core = std::make_shared<ServerCore>("127.0.0.1:0", handler, options);
//   if (auto listening = core->Listen("127.0.0.1", 0); !listening) return Fail(listening.error());
//   core->Run();  // on each serving thread, until the io_context runs out of work
// Thread-safety: Listen() once, before any thread runs; Run() on each serving thread; Shutdown()
// from one thread; the rest from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "http/detail/accept_backoff.hpp"
#include "http/detail/admission.hpp"
#include "http/detail/asio.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace korvane::http::detail {

class ServerCore : public std::enable_shared_from_this<ServerCore> {
 public:
  ServerCore(std::string address, HandlerFunc handler, ServerOptions options);

  // Listens on host:port and queues the first accept; the error names the address.
  Status Listen(const std::string& host, int port);
  // Serves on the calling thread until the io_context runs out of work or is stopped.
  void Run();
  // Stops listening, closes idle connections and waits up to the shutdown grace for requests in
  // progress, logging as Server::Shutdown() says.
  void Shutdown();

  std::uint16_t Port() const noexcept { return port_; }
  const std::string& Address() const noexcept { return address_; }

  // For sessions.
  const ServerOptions& Options() const noexcept { return options_; }
  Admission& Connections() noexcept { return connections_; }
  Response Serve(Request& req) const;

 private:
  beast::error_code TryListen(const TCP::endpoint& ep);
  // The acceptor is bound: records the port and queues the first accept.
  Status Listening();
  void DoAccept();
  void OnAccept(beast::error_code ec, TCP::socket socket);
  void AcceptFailed(const beast::error_code& ec);
  void Admit(TCP::socket socket);
  void Stopped(const Error& err);

  const std::string address_;
  const HandlerFunc handler_;
  ServerOptions options_;
  Admission connections_;

  std::atomic<bool> stop_logged_{false};  // "http server stopped" is logged once
  std::atomic<int> running_{0};           // threads inside Run

  // Declared last among what sessions use: destroying it destroys the sessions still waiting in
  // it, which unregister from the members above.
  net::io_context ioc_;
  TCP::acceptor acceptor_;  // and everything below: on the acceptor's strand
  net::steady_timer retry_;
  AcceptBackoff backoff_;
  bool closed_ = false;
  bool listening_ = false;
  std::uint16_t port_ = 0;
};

}  // namespace korvane::http::detail
