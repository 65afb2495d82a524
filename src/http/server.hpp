#pragma once

// One HTTP/1.1 server running in the background, owned by its Server: Shutdown() (or dropping
// the Server) stops it gracefully, and dropping it joins its threads.
//
//   auto server = http::StartServer(wg, "", port, router.Handler());
//   if (!server) return;  // could not listen: server.error() says why
//   // serves until:
//   (*server)->Shutdown();  // stops listening, closes idle connections, waits for requests
//   wg.Wait();              // the server's threads have ended
//
// Listening starts before StartServer() returns, and a failure to listen (the port taken, a name
// that does not resolve) is its error, logged as "http server stopped unexpectedly" and "http
// server stopped". Headers of a request must arrive within the read-header time-out, counted from
// the connection's start (first request) or from the first byte of a later request; no other read
// time-out exists, so connections may stay idle between requests. Requests beyond the parser's
// limits (8 KiB of headers, 1 MiB of body) are answered 431 or 413, malformed ones 400.
// An answer whose write makes no progress for the write-stall time-out (the peer reads nothing)
// ends its connection.
// The server holds at most ServerOptions::max_connections connections: a new one beyond it closes
// the connection that has waited on its peer longest (idle, still sending its request, or not
// reading its answer since the last byte went out), or is closed itself when every connection is
// running a handler; so neither idle keep-alive clients nor clients that never read can use up
// the process's descriptors or lock out probes. Accept failures (out of descriptors, out of
// memory) are logged once at error level and retried after a growing pause; they never end the
// server.
// By default one thread serves everything, and a handler holds it while it runs; with more
// threads handlers run several at a time and must be safe for that. An exception from a handler
// becomes a 500 answer. No thread wakes while the server is idle.
//
// Thread-safety: Port(), Address() and Shutdown() may be called from any thread; only the first
// Shutdown() stops the server, later ones return at once.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/wait_group.hpp"
#include "common/worker_thread.hpp"
#include "http/router.hpp"

namespace korvane::http {

namespace detail {
class ServerCore;
}  // namespace detail

// Logged with "http server stopped" after a shutdown.
extern const Error kErrServerClosed;
// Logged with "http server shutdown error: ..." when requests outlived the shutdown grace.
extern const Error kErrShutdownDeadline;

struct ServerOptions {
  // Total time allowed for the headers of one request.
  std::chrono::milliseconds read_header_timeout{std::chrono::seconds(10)};
  // How long writing an answer may make no progress before the connection ends.
  std::chrono::milliseconds write_stall_timeout{std::chrono::seconds(5)};
  // How long shutdown waits for requests in progress.
  std::chrono::milliseconds shutdown_timeout{std::chrono::seconds(10)};
  // Connections held at once (at least 1); probes and scrapes need a handful.
  std::size_t max_connections = 32;
  // Threads serving connections; each is counted on the wait group while it runs.
  int threads = 1;
};

// A server is made by StartServer() (below) and nothing else.
class Server {
 public:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Shuts the server down unless that was done already, then joins its threads: a thread still
  // inside a handler after the shutdown grace is waited for until the handler returns.
  ~Server();

  // The bound port.
  std::uint16_t Port() const noexcept;
  // "host:port" as given to StartServer(), as logged.
  const std::string& Address() const noexcept;

  // Stops listening, closes idle and half-sent connections at once and waits up to the shutdown
  // grace for requests in progress; logs "http server shutdown error: ..." when they outlive it
  // (their threads end once their handlers return) and then "http server shutdown complete".
  // Idempotent.
  void Shutdown();

 private:
  friend Result<std::unique_ptr<Server>> StartServer(WaitGroup& wg, std::string_view host, int port,
                                                     HandlerFunc handler, ServerOptions options);

  explicit Server(std::shared_ptr<detail::ServerCore> core);
  // Shared with the serving threads and the connections.
  std::shared_ptr<detail::ServerCore> core_;
  std::atomic<bool> shut_down_{false};
  std::list<WorkerThread> threads_;  // last: joined before the core goes
};

// Whether `host` can be given to StartServer(): empty (every interface), an IPv4 or IPv6 address
// (the latter also in brackets), or a host name of dot-separated labels of letters, digits and
// inner hyphens. Whether a name resolves is only known when the server starts.
bool IsListenHost(std::string_view host);

// Logs "HTTP interface starting on <host>:<port>", listens on host:port (every interface for an
// empty host; an IP address, an IPv6 one with or without brackets, or a name resolved now and
// listened on at its first address that works; port 0 picks a free port) and serves `handler`
// on threads counted on `wg`. Returns the server's owner, which shuts it down when told to or
// when dropped; the error is the failure to listen.
Result<std::unique_ptr<Server>> StartServer(WaitGroup& wg, std::string_view host, int port,
                                            HandlerFunc handler, ServerOptions options = {});

// The shutdown of a server whose Start failed: nothing to stop, and the same closing line as any
// other ("http server shutdown complete"), so that a service running without the endpoint logs
// its stop as one that had it.
void ServerNeverListened();

}  // namespace korvane::http
