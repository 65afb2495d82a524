#pragma once

// One HTTP/1.1 server running in the background, stopped gracefully by its shutdown operation.
//
//   auto stop = http::start_server(wg, "", port, router.handler());
//   ...
//   stop();    // stops listening, closes idle connections, waits for requests in progress
//   wg.wait(); // the server's threads have ended
//
// Listening starts before start_server() returns, but a failure to listen is only logged ("http
// server stopped unexpectedly"); the service runs on without the endpoint and the shutdown
// operation still works. Headers of a request must arrive within the read-header time-out, counted
// from the connection's start (first request) or from the first byte of a later request; there is
// no other time-out, so connections may stay idle between requests. Requests beyond the parser's
// limits (8 KiB of headers, 1 MiB of body) are answered 431 or 413, malformed ones 400.
// Handlers run on the server's threads, several at a time, and must be safe for that; an
// exception from a handler becomes a 500 answer.
//
// Thread-safety: port() and address() may be called from any thread; shutdown() from any thread
// but one at a time (the service calls it once).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/wait_group.hpp"
#include "http/router.hpp"

namespace korvane::http {

// Logged with "http server stopped" after a shutdown.
extern const Error kErrServerClosed;
// Logged with "http server shutdown error: ..." when requests outlived the shutdown grace.
extern const Error kErrShutdownDeadline;

struct ServerOptions {
  // Total time allowed for the headers of one request.
  std::chrono::milliseconds read_header_timeout{std::chrono::seconds(10)};
  // How long shutdown waits for requests in progress.
  std::chrono::milliseconds shutdown_timeout{std::chrono::seconds(10)};
  // Threads serving connections; each is counted on the wait group while it runs.
  int threads = 2;
};

class Server {
 public:
  // Logs "HTTP interface starting on <host>:<port>", listens on host:port (every interface for an
  // empty host; port 0 picks a free port) and serves `handler` on threads counted on `wg`.
  static std::shared_ptr<Server> Start(WaitGroup& wg, std::string_view host, int port,
                                       HandlerFunc handler, ServerOptions options = {});

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Dropping the last reference does not stop the server; call shutdown().
  ~Server();

  // The bound port; 0 when listening failed.
  std::uint16_t Port() const noexcept;
  // "host:port" as given to start(), as logged.
  const std::string& Address() const noexcept;

  // Stops listening, closes idle connections and waits up to the shutdown grace for requests in
  // progress; logs "http server shutdown error: ..." when they outlive it (their threads end
  // once their handlers return) and then "http server shutdown complete".
  void Shutdown();

 private:
  class Core;
  explicit Server(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

// The service's form: starts a server and returns its shutdown operation.
std::function<void()> StartServer(WaitGroup& wg, std::string_view host, int port,
                                  HandlerFunc handler, ServerOptions options = {});

}  // namespace korvane::http
