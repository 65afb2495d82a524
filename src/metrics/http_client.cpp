/*
 * Sends blocking HTTP requests over one reusable libcurl easy handle and reports the connection
 * phases to an optional trace. Create sets the lasting options and hands libcurl the address of
 * the heap-held Impl, which the static callbacks cast back to reach the state of the current
 * request. Do resets that state, sets the per-request options and runs the transfer, during which
 * the callbacks fill in headers, body and trace events; it then moves the result out and detaches
 * what it borrowed from the caller. That state is shared without a lock, so calls on one client
 * must not overlap.
 */
#include "metrics/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "metrics/detail/url.hpp"

namespace korvane::metrics {

const Error kErrHttpTimeout("timeout");

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The method goes into the request line as it is, so only HTTP token characters pass: "PATCH"
// does, an empty text or "GE T" does not. The ranges are spelled out so that the answer depends on
// no locale.
bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool IsIpLiteral(std::string_view host) {
  // A URL writes an IPv6 address in brackets, as in [::1], so the brackets alone decide; only IPv4
  // goes through inet_pton below.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return true;
  std::string h(host);
  std::array<unsigned char, 16> buf{};
  return inet_pton(AF_INET, h.c_str(), buf.data()) == 1;
}

// Returns a view into the argument, valid only as long as that text. Line ends are cut at the
// back, where libcurl leaves them on a header line: " close\r\n" becomes "close".
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

// The first result is kept, so a failed initialisation is reported again by later calls rather
// than retried.
Status InitHttpClients() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    return Fail(Errorf("cannot initialise libcurl: {}", curl_easy_strerror(result)));
  }
  return {};
}

struct HttpClient::Impl {
  // State of the request in flight; declared before the handle, whose clean-up may still close
  // sockets through the callbacks below.
  ClientTrace* trace = nullptr;
  bool lookup_traced = false;  // a DNSStart awaits its DNSDone
  bool skip_lookup = false;    // the host is an IP literal: libcurl resolves nothing
  bool opened = false;         // a connection attempt started during this request
  // Sockets of the current request whose attempt has not been reported as ended. Each is settled
  // by OnCloseSocket, OnPrerequest or the end of Do, whichever comes first.
  std::vector<curl_socket_t> connecting;
  http::Headers headers;
  std::string body;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  std::chrono::milliseconds timeout{0};
  std::unique_ptr<CURL, EasyDeleter> easy;

  // Clearing the flag first gives at most one DNSDone per DNSStart, although this runs before each
  // connection attempt and again after the transfer.
  void FinishLookup() noexcept {
    if (!lookup_traced) return;
    lookup_traced = false;
    if (trace) trace->DNSDone();
  }

  // Returning 0 lets the request go on; any other value would make libcurl abort it.
  static int OnResolverStart(void*, void*, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->skip_lookup) return 0;
    impl->lookup_traced = true;
    if (impl->trace) impl->trace->DNSStart();
    return 0;
  }

  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
    auto* impl = static_cast<Impl*>(self);
    const bool connection = purpose == CURLSOCKTYPE_IPCXN;
    if (connection) {
      impl->FinishLookup();
      impl->opened = true;
      if (impl->trace) impl->trace->ConnectStart();
    }
    // SOCK_CLOEXEC keeps the descriptor from being inherited by a program started through exec.
    const curl_socket_t fd =
        socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd == CURL_SOCKET_BAD) {
      if (connection && impl->trace) impl->trace->ConnectDone(false);
      return CURL_SOCKET_BAD;
    }
    if (connection) {
      // An exception must not pass through libcurl's C frames. The socket still belongs to this
      // callback here, hence the close.
      try {
        impl->connecting.push_back(fd);
      } catch (...) {
        close(fd);
        return CURL_SOCKET_BAD;
      }
    }
    return fd;
  }

  // With this callback set, libcurl leaves the closing to it. A socket not in the list, such as an
  // idle connection being dropped, is closed without a trace event.
  static int OnCloseSocket(void* self, curl_socket_t fd) {
    auto* impl = static_cast<Impl*>(self);
    if (auto it = std::find(impl->connecting.begin(), impl->connecting.end(), fd);
        it != impl->connecting.end()) {
      impl->connecting.erase(it);  // an attempt that never carried the request
      if (impl->trace) impl->trace->ConnectDone(false);
    }
    return close(fd);
  }

  // Called once the connection for the request is ready, new or reused.
  static int OnPrerequest(void* self, char*, char*, int, int) {
    auto* impl = static_cast<Impl*>(self);
    for (std::size_t i = 0; i < impl->connecting.size(); ++i) {
      if (impl->trace) impl->trace->ConnectDone(true);
    }
    // Once cleared, a later close of the established connection is not taken for a failed attempt.
    impl->connecting.clear();
    if (impl->trace) impl->trace->GotConn(!impl->opened);
    return CURL_PREREQFUNC_OK;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    try {
      impl->body.append(data, size * count);
    } catch (...) {
      return 0;  // aborts the transfer
    }
    return size * count;
  }

  // Gets one header line per call, line end included. "Content-Length: 5\r\n" splits at index 14
  // into the name and "5"; the blank line that ends the headers has no colon and is skipped.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const std::string_view line(data, size * count);
    try {
      if (line.starts_with("HTTP/")) {
        impl->headers = {};  // a new response begins (after 100 Continue, for instance)
      } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        impl->headers.Add(std::string(line.substr(0, colon)),
                          std::string(Trim(line.substr(colon + 1))));
      }
    } catch (...) {
      return 0;
    }
    return size * count;
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>> HttpClient::Create(std::chrono::milliseconds timeout) {
  if (auto st = InitHttpClients(); !st) return Fail(st.error());
  auto impl = std::make_unique<Impl>();
  impl->timeout = timeout;
  impl->easy.reset(curl_easy_init());
  if (!impl->easy) return Fail(Error("cannot create an HTTP client: curl_easy_init failed"));
  CURL* h = impl->easy.get();
  // The callbacks keep this address, which stays the same when the unique_ptr is moved into the
  // client below.
  Impl* self = impl.get();
  bool ok = true;
  // After the first refusal the remaining options are skipped, and the check below fails the whole
  // creation.
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK;
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_ERRORBUFFER, self->error_text.data());
  set(CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(self));
  set(CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(self));
  set(CURLOPT_RESOLVER_START_FUNCTION, &Impl::OnResolverStart);
  set(CURLOPT_RESOLVER_START_DATA, static_cast<void*>(self));
  set(CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(self));
  set(CURLOPT_CLOSESOCKETFUNCTION, &Impl::OnCloseSocket);
  set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(self));
  set(CURLOPT_PREREQFUNCTION, &Impl::OnPrerequest);
  set(CURLOPT_PREREQDATA, static_cast<void*>(self));
  if (!ok) return Fail(Error("cannot create an HTTP client: libcurl lacks a required option"));
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

// Takes effect with the next Do, which passes the value to libcurl for each request.
void HttpClient::SetTimeout(std::chrono::milliseconds timeout) noexcept {
  impl_->timeout = timeout;
}
std::chrono::milliseconds HttpClient::Timeout() const noexcept { return impl_->timeout; }

// The try covers the whole body, so an exception becomes an error result instead of ending the
// process through noexcept.
Result<HttpResponse> HttpClient::Do(const HttpRequest& request) noexcept try {
  Impl& s = *impl_;
  CURL* h = s.easy.get();
  const std::string method = request.method.empty() ? "GET" : request.method;
  auto failure = [&](const Error& cause) {
    return Error::Wrap(fmt::format("{} \"{}\"", method, request.url), cause);
  };
  if (!IsToken(method)) return Fail(failure(Errorf("invalid method \"{}\"", method)));

  const detail::URLParts url = detail::ParseURL(request.url);
  // Impl outlives each request, so leftovers are cleared first; a stale opened, for instance,
  // would make OnPrerequest report a reused connection as new.
  s.trace = request.trace;
  s.skip_lookup = IsIpLiteral(url.hostname);
  s.lookup_traced = false;
  s.opened = false;
  s.connecting.clear();
  s.headers = {};
  s.body.clear();
  s.error_text[0] = '\0';

  Slist headers;
  auto append = [&](const std::string& line) {
    // Appending to a non-empty list returns the same head, so the old pointer is released before
    // the reset; otherwise reset would free the list it is about to hold. On failure the old list
    // stays owned and is freed as the exception unwinds.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) throw std::bad_alloc();
    (void)headers.release();
    headers.reset(next);
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // POST, PUT and PATCH are sent as requests with a body even when it is empty.
  const bool sends_body =
      !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  // libcurl would add these to a request with a body; the caller asked for neither.
  if (!request.headers.Contains("Expect")) append("Expect:");
  if (sends_body && !request.headers.Contains("Content-Type")) append("Content-Type:");

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(s.timeout.count()));
  // The handle remembers the previous request's method, so these three lines return it to a plain
  // GET; without them a GET after a HEAD or DELETE would inherit that method.
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (sends_body) {
      // An explicit size lets the body contain zero bytes, where libcurl would otherwise stop
      // measuring it.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      // libcurl does not copy this data, so request.body must stay unchanged until the transfer
      // ends. Setting it also turns the request into a POST.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    // The verb is overridden where libcurl's own choice would differ: PUT and a GET with a body
    // would go out as POST, a DELETE without one as GET. A plain GET and a POST need no override.
    if ((method != "GET" || sends_body) && method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(h);

  // The header list is freed on return and the body belongs to the caller, while the handle lives
  // on, so neither pointer may stay in it.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  // Whatever the transfer left open ends here, so the trace always sees its events closed.
  s.FinishLookup();
  for (std::size_t i = 0; i < s.connecting.size(); ++i) {
    if (s.trace) s.trace->ConnectDone(false);
  }
  s.connecting.clear();
  // Between requests the trace is null, so closing an idle connection later cannot reach an object
  // the caller has since destroyed.
  s.trace = nullptr;

  if (rc != CURLE_OK) {
    // libcurl does not fill the error buffer for every failure, so the generic text of the code
    // stands in when it is empty.
    const std::string reason =
        s.error_text[0] != '\0' ? std::string(s.error_text.data()) : curl_easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return Fail(failure(Error::WithCause(fmt::format("{} ({})", kErrHttpTimeout, reason), kErrHttpTimeout)));
    }
    return Fail(failure(Error(reason)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse response;
  response.status = static_cast<int>(status);
  response.headers = std::move(s.headers);
  response.body = std::move(s.body);
  // A moved-from object has an unspecified value, so both are put back to empty.
  s.headers = {};
  s.body.clear();
  return response;
} catch (...) {
  impl_->trace = nullptr;
  return Fail(Error("HTTP request failed: out of memory"));
}

}  // namespace korvane::metrics
