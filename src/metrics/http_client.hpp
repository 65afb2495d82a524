#pragma once

// A small blocking HTTP/1.1 client on libcurl: one connection kept alive between requests, one
// time-out for the whole of each request, any method with a body and headers, and an optional
// per-request trace of the connection phases.
//
//   metrics::InitHttpClients();   // once at start-up, before any thread starts
//   auto client = metrics::HttpClient::Create(std::chrono::seconds(1));
//   metrics::HttpRequest req{.method = "PUT", .url = endpoint, .body = json};
//   req.headers.set("Content-Type", "application/json");
//   Result<metrics::HttpResponse> res = (*client)->Do(req);
//
// The trace hooks are called on the requesting thread while Do() runs, at the moment each event
// happens (they are driven by libcurl's resolver-start, open-socket, close-socket and
// pre-request callbacks, not reconstructed from timings afterwards):
//   DNSStart        a host-name lookup begins (not for IP literals, nor when the name is cached)
//   DNSDone         the lookup has ended (just before the first connection attempt, or on failure)
//   ConnectStart    a TCP connection attempt begins (one per address tried)
//   ConnectDone     an attempt has ended; ok=false when it failed (for https, after TLS)
//   GotConn         the request has its connection; reused=true when it came from the idle pool
//
// Errors: the text is "<METHOD> \"<url>\": <libcurl's reason>"; a time-out also wraps
// ErrHttpTimeout. A transfer that fails after the status line (a body cut short or timed out)
// is an error too. Redirects are not followed: a 3xx answer is returned as it is.
// Thread-safety: one HttpClient serves one thread at a time; use one client per worker.

#include <chrono>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "http/message.hpp"

namespace korvane::metrics {

// Wrapped by the error of a request that ran out of time.
extern const Error kErrHttpTimeout;

// Initialises libcurl for the process; call once before starting threads. Later calls (and
// HttpClient::Create, which calls it too) do nothing more.
Status InitHttpClients();

// Receives the connection-phase events of one request; see the table above.
class ClientTrace {
 public:
  virtual ~ClientTrace() = default;
  virtual void DNSStart() noexcept {}
  virtual void DNSDone() noexcept {}
  virtual void ConnectStart() noexcept {}
  virtual void ConnectDone(bool /*ok*/) noexcept {}
  virtual void GotConn(bool /*reused*/) noexcept {}
};

struct HttpRequest {
  std::string method = "GET";
  std::string url{};  // absolute http:// or https:// URL
  http::Headers headers{};
  std::string body{};
  ClientTrace* trace = nullptr;  // optional; must outlive the call of Do()
};

struct HttpResponse {
  int status = 0;
  http::Headers headers{};  // of the final response, in arrival order
  std::string body{};
};

class HttpClient {
 public:
  // A client whose requests each end after `timeout` (zero: no time-out).
  static Result<std::unique_ptr<HttpClient>> Create(std::chrono::milliseconds timeout);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void SetTimeout(std::chrono::milliseconds timeout) noexcept;
  std::chrono::milliseconds Timeout() const noexcept;

  // Sends the request and reads the whole response; never throws.
  Result<HttpResponse> Do(const HttpRequest& request) noexcept;

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::metrics
