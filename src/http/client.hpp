#pragma once

// A small blocking HTTP/1.1 client on libcurl: one connection kept alive between requests, one
// time-out for the whole of each request, any method with a body and headers, and an optional
// per-request trace of the connection phases.
//
//   if (!http::InitClients()) return;   // once at start-up, before any thread starts
//   auto client = http::Client::Create(std::chrono::seconds(1));
//   // one request sent again and again: URL parsed and options set once
//   if (auto st = (*client)->Prepare("PUT", endpoint, headers); !st)
//     return;                                 // the endpoint is not a URL at all
//   Result<http::ClientResponse> res = (*client)->Send(json);
//   // or any request:
//   res = (*client)->Do({.method = "GET", .url = "http://127.0.0.1:9464/metrics"});
//
// A request counts as answered once the status line and the headers of the final response have
// arrived: a body that is cut short, too slow for the time-out or longer than kMaxBodyRead is
// not a failure; the response then says body_complete = false. Of the body, at most
// kMaxBodyKept bytes are kept; beyond kMaxBodyRead bytes the client stops reading (and the
// connection is closed), so that memory stays flat whatever the endpoint sends.
//
// The trace hooks are called on the requesting thread while the request runs, at the moment each
// event happens (libcurl's resolver-start, open-socket, close-socket and pre-request callbacks):
//   | DNSStart        a host-name lookup begins (not for IP literals, nor when the name is cached)
//   | DNSDone         the lookup has ended (before the first connection attempt, or on failure)
//   | ConnectStart    a TCP connection attempt begins (one per address tried)
//   | ConnectDone     an attempt has ended; ok=false when it failed (for https, after TLS)
//   | GotConn         the request has its connection; reused=true when it came from the idle pool
//
// Errors: the text is "<METHOD> \"<url>\": <reason>", with the URL's passwords, and those of the
// proxy URLs in the environment (libcurl may quote one), hidden everywhere in it; a time-out also
// wraps kErrTimeout, a URL without http(s) scheme or host gives
// `unsupported protocol scheme "..."` or "http: no Host in request URL" without any network
// traffic, and running out of file descriptors says so (EMFILE) rather than blaming the server.
// Redirects are not followed: a 3xx answer is returned as it is.
// Thread-safety: one Client serves one thread at a time; use one client per worker.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "http/message.hpp"
#include "http/tls.hpp"
#include "http/url.hpp"

namespace korvane::http {

// Wrapped by the error of a request that ran out of time.
extern const Error kErrTimeout;

// Initialises libcurl for the process; call once before starting threads. Later calls (and
// Client::Create, which calls it too) do nothing more.
Status InitClients();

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

struct ClientRequest {
  std::string method = "GET";
  std::string url{};  // absolute http:// or https:// URL
  Headers headers{};
  std::string body{};
  ClientTrace* trace = nullptr;  // optional; must outlive the call of Do()
};

// At most this much of a response body is kept (for a debug line, say).
inline constexpr std::size_t kMaxBodyKept = 4 * 1024;
// Beyond this much of a body the client stops reading it and closes the connection.
inline constexpr std::size_t kMaxBodyRead = 64 * 1024;
// Response headers beyond this size are not an answer: the request fails.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

struct ClientResponse {
  int status = 0;
  Headers headers{};           // of the final response, in arrival order (Do only, not Send)
  std::string body{};          // its first kMaxBodyKept bytes at most
  std::size_t body_read = 0;   // bytes of body read, kMaxBodyRead + 1 at most
  bool body_complete = false;  // the whole body arrived and was read
  // When the status line and headers of the final response had arrived.
  std::chrono::steady_clock::time_point answered_at{};
};

class Client {
 public:
  // A client whose requests each end after `timeout` (zero: no time-out), with `tls` for https
  // URLs. The files it names are read by libcurl at each new connection; check them at start
  // with CheckTLSFiles.
  static Result<std::unique_ptr<Client>> Create(std::chrono::milliseconds timeout,
                                                const TLSOptions& tls = {});

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void SetTimeout(std::chrono::milliseconds timeout) noexcept;
  std::chrono::milliseconds Timeout() const noexcept;

  // Sends the request; never throws. The URL is parsed for this one request.
  Result<ClientResponse> Do(const ClientRequest& request) noexcept;
  // The same with the request's URL already parsed as `url`.
  Result<ClientResponse> Do(const ClientRequest& request, const URL& url) noexcept;

  // Fixes the method, URL and headers of the requests Send() makes: the URL is parsed and the
  // header list built here, once. Fails on a method that is not a token or on a text that is not
  // a URL (ParseURL); a URL to which no request can go (no http(s) scheme, no host) is accepted
  // and makes every Send() fail without network traffic.
  Status Prepare(std::string method, std::string_view url, const Headers& headers);
  // The prepared URL; null before a successful Prepare().
  const URL* PreparedURL() const noexcept;
  // Sends `body` (which must outlive the call) with the prepared method, URL and headers; the
  // response carries no headers. Fails when nothing was prepared.
  Result<ClientResponse> Send(std::string_view body, ClientTrace* trace = nullptr) noexcept;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::http
