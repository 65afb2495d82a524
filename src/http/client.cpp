/*
 * Runs blocking HTTP requests on one reusable libcurl easy handle and turns each outcome into a
 * response or a redacted error. Do() sets up the handle for a single request and detaches the
 * borrowed data afterwards; Prepare() stores a request that Send() applies once and then repeats
 * with new bodies. Both set the options, call Begin() to clear the per-request state and then
 * Perform() to run the transfer. During the transfer libcurl calls the static callbacks, which
 * record progress in Impl and report connection events to the trace; Perform() reads that state to
 * decide the result.
 */
#include "http/client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace korvane::http {

const Error kErrTimeout("timeout");

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// An empty text or one with a space, control character or line break is refused, so a method
// cannot break up the request line: "GET" passes, "GE T" does not.
bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// Brackets alone mark an IPv6 literal, so "[::1]" is accepted without parsing; the rest must be a
// dotted IPv4 address. The copy supplies the terminating NUL that inet_pton needs.
bool IsIPLiteral(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return true;
  std::string h(host);
  std::array<unsigned char, 16> buf{};
  return inet_pton(AF_INET, h.c_str(), buf.data()) == 1;
}

// Returns a view into the same storage. CR and LF are removed only at the end, so the line "\r\n"
// that closes a header block becomes empty, which OnHeader() relies on.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// Whether the process (or the system) has no file descriptor left right now.
bool NoDescriptorLeft() {
  // Opening a file is the test itself. A failure for another reason does not count as a shortage,
  // and errno is read before another call can change it.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return OutOfDescriptors(errno);
}

// The header list of a request: the caller's headers, and the empty Expect and Content-Type
// headers that keep libcurl from adding its own.
Slist BuildHeaders(const Headers& headers, bool sends_body) {
  Slist list;
  auto append = [&](const std::string& line) {
    // On success this returns the head of the list, which is the old pointer unless the list was
    // empty. Ownership is therefore released before reset(), which would otherwise free the list
    // just extended. On failure the old list is still owned and is freed when the exception
    // unwinds.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) throw std::bad_alloc();
    (void)list.release();
    list.reset(next);
  };
  for (const auto& [name, value] : headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!headers.Contains("Expect")) append("Expect:");
  if (sends_body && !headers.Contains("Content-Type")) append("Content-Type:");
  return list;
}

// POST, PUT and PATCH count as sending a body even when it is empty, so they go out with a zero
// length; other methods do so only with actual content.
bool SendsBody(std::string_view method, bool has_body) {
  return has_body || method == "POST" || method == "PUT" || method == "PATCH";
}

// The passwords of the proxy URLs libcurl reads from the environment: its error texts may quote
// a proxy URL ("Unsupported proxy scheme for '...'").
std::vector<std::string> ProxyPasswords() {
  std::vector<std::string> secrets;
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read at creation
    if (value == nullptr) continue;
    for (std::string& secret : detail::PasswordsOf(value)) secrets.push_back(std::move(secret));
  }
  return secrets;
}

}  // namespace

Status InitClients() {
  static std::once_flag once;
  // Kept for the life of the process, so a failed initialisation is not retried and each later
  // call reports the same error.
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    return Fail(Errorf("cannot initialise libcurl: {}", curl_easy_strerror(result)));
  }
  return {};
}

// The handle stores the address of this object and of its error buffer, so an Impl must not move
// once the options are set; Client keeps it on the heap for that reason.
struct Client::Impl {
  // The request fixed by Prepare().
  struct Prepared {
    std::string method;
    URL url;
    Slist headers;
    bool sends_body = false;
  };

  // State of the request in flight; declared before the handle, whose clean-up may still close
  // sockets through the callbacks below.
  ClientTrace* trace = nullptr;
  bool lookup_traced = false;  // a DNSStart awaits its DNSDone
  bool skip_lookup = false;    // the host is an IP literal: libcurl resolves nothing
  bool opened = false;         // a connection attempt started during this request
  // Zero when no socket failed to open during this request.
  int socket_errno = 0;        // why the last socket could not be opened
  // Sockets opened for this request whose ConnectDone has not been reported yet.
  std::vector<curl_socket_t> connecting;
  bool keep_headers = false;  // Do keeps the response headers, Send does not
  std::size_t header_bytes = 0;
  int status_line = 0;    // status of the response whose headers are arriving
  bool answered = false;  // a final response's headers have all arrived
  bool body_cut = false;  // the body passed kMaxBodyRead and was not read on
  ClientResponse response;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  std::chrono::milliseconds timeout{0};
  // Once Send() has applied it, the handle points to this URL and header list without owning them.
  std::optional<Prepared> prepared;
  bool prepared_applied = false;  // the handle carries the prepared options
  std::vector<std::string> proxy_secrets;
  // Declared last so that it is destroyed first, while the state and the prepared data it points
  // to still exist.
  std::unique_ptr<CURL, EasyDeleter> easy;

  // Pairs each DNSStart with one DNSDone. The flag is cleared first, so attempts on further
  // addresses and the final call in Perform() report nothing more.
  void FinishLookup() noexcept {
    if (!lookup_traced) return;
    lookup_traced = false;
    if (trace) trace->DNSDone();
  }

  // Must run before each Perform(): the error choice there depends on `socket_errno`,
  // `header_bytes` and `answered`, and values left from the previous request would give a wrong
  // result.
  void Begin(ClientTrace* request_trace, const URL& url, bool with_headers) noexcept {
    trace = request_trace;
    skip_lookup = IsIPLiteral(url.Hostname());
    lookup_traced = false;
    opened = false;
    socket_errno = 0;
    connecting.clear();
    keep_headers = with_headers;
    header_bytes = 0;
    status_line = 0;
    answered = false;
    body_cut = false;
    response.status = 0;
    response.headers = {};
    response.body.clear();
    response.body_read = 0;
    response.body_complete = false;
    response.answered_at = {};
    error_text[0] = '\0';
  }

  // Returning 0 lets libcurl go on; another value would abort the transfer.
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
    // Close-on-exec keeps the connection from leaking into programs the process starts.
    const curl_socket_t fd =
        socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd == CURL_SOCKET_BAD) {
      // Saved before the trace hook runs, since code in the hook may change errno.
      impl->socket_errno = errno;
      if (connection && impl->trace) impl->trace->ConnectDone(false);
      return CURL_SOCKET_BAD;
    }
    if (connection) {
      // An exception must not pass through libcurl's C code. The descriptor is closed here because
      // libcurl never learns of it when told the socket is bad.
      try {
        impl->connecting.push_back(fd);
      } catch (...) {
        close(fd);
        return CURL_SOCKET_BAD;
      }
    }
    return fd;
  }

  static int OnCloseSocket(void* self, curl_socket_t fd) {
    auto* impl = static_cast<Impl*>(self);
    // A socket still listed was closed before the request got its connection, so its attempt
    // failed. An idle connection closed later is no longer listed and causes no trace event.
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
    // Failed attempts that were closed have already left the list, so what remains is reported as
    // connected. A reused connection opened no socket: the list is empty and GotConn receives
    // true.
    for (std::size_t i = 0; i < impl->connecting.size(); ++i) {
      if (impl->trace) impl->trace->ConnectDone(true);
    }
    impl->connecting.clear();
    if (impl->trace) impl->trace->GotConn(!impl->opened);
    return CURL_PREREQFUNC_OK;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const std::size_t n = size * count;
    ClientResponse& r = impl->response;
    // Computes the space left without underflow. With 4000 bytes kept and a chunk of 1000, room is
    // 96: 96 bytes are appended, while `body_read` still grows by 1000.
    const std::size_t room = kMaxBodyKept - std::min(kMaxBodyKept, r.body.size());
    r.body.append(data, std::min(n, room));
    r.body_read += n;
    // A body of exactly 65536 bytes is still read in full. One byte more sets the count to 65537,
    // whatever the chunk size, which marks the body as longer than the limit.
    if (r.body_read > kMaxBodyRead) {
      r.body_read = kMaxBodyRead + 1;
      impl->body_cut = true;
      return 0;  // stops the transfer; the answer itself has arrived
    }
    return n;
  }

  // libcurl passes one complete line per call, the status line and the closing empty line
  // included. Returning anything other than `n` aborts the transfer.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    impl->header_bytes += n;
    if (impl->header_bytes > kMaxHeaderBytes) return 0;  // no end in sight: not an answer
    try {
      if (line.starts_with("HTTP/")) {
        // A new response begins (after 100 Continue, for instance).
        impl->header_bytes = n;
        impl->status_line = 0;
        if (const auto space = line.find(' '); space != std::string_view::npos) {
          // Reads at most three digits after the first space: "HTTP/1.1 200 OK" gives 2, 20, then
          // 200. A non-digit ends the number early.
          for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
            if (line[i] < '0' || line[i] > '9') break;
            impl->status_line = impl->status_line * 10 + (line[i] - '0');
          }
        }
        if (impl->keep_headers) impl->response.headers = {};
      } else if (Trim(line).empty()) {
        // The end of a response's headers; an interim 1xx response is followed by the final one.
        if (impl->status_line >= 200) {
          impl->answered = true;
          impl->response.answered_at = std::chrono::steady_clock::now();
        }
      } else if (auto colon = line.find(':');
                 impl->keep_headers && colon != std::string_view::npos && colon > 0) {
        // "Content-Type: text/plain\r\n" is stored as "Content-Type" and "text/plain". Lines
        // without a colon, or starting with one, are skipped.
        impl->response.headers.Add(std::string(line.substr(0, colon)),
                                   std::string(Trim(line.substr(colon + 1))));
      }
    } catch (...) {
      return 0;
    }
    return n;
  }

  // `text` with the passwords of `url` and of the proxies hidden.
  std::string Hide(const URL& url, std::string_view text) const {
    return detail::HideSecrets(url.Redact(text), proxy_secrets).text;
  }

  // Sets what every request of this client shares.
  bool SetCommonOptions(const TLSOptions& tls) {
    CURL* h = easy.get();
    bool ok = true;
    // Values travel through C varargs, so each must have the exact type libcurl expects: 1L rather
    // than 1, and a typed null pointer. After the first failure the remaining options are not set
    // and the caller gets false.
    auto set = [&](CURLoption option, auto value) {
      ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK;
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_PATH_AS_IS, 1L);  // the path as ParseURL read it
    set(CURLOPT_ERRORBUFFER, error_text.data());
    set(CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_RESOLVER_START_FUNCTION, &Impl::OnResolverStart);
    set(CURLOPT_RESOLVER_START_DATA, static_cast<void*>(this));
    set(CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
    set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
    set(CURLOPT_CLOSESOCKETFUNCTION, &Impl::OnCloseSocket);
    set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
    set(CURLOPT_PREREQFUNCTION, &Impl::OnPrerequest);
    set(CURLOPT_PREREQDATA, static_cast<void*>(this));
    // libcurl copies the strings. The CA file replaces the system's CAs, directory included.
    if (!tls.ca_file.empty()) {
      set(CURLOPT_CAINFO, tls.ca_file.c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // The key file is set along with the certificate; without a certificate it is ignored.
    if (!tls.cert_file.empty()) {
      set(CURLOPT_SSLCERT, tls.cert_file.c_str());
      set(CURLOPT_SSLCERTTYPE, "PEM");
      set(CURLOPT_SSLKEY, tls.key_file.c_str());
      set(CURLOPT_SSLKEYTYPE, "PEM");
    }
    // Turns off both the certificate chain check and the host name match. Otherwise libcurl's
    // defaults stay in force, which perform both.
    if (!tls.verify) {
      set(CURLOPT_SSL_VERIFYPEER, 0L);
      set(CURLOPT_SSL_VERIFYHOST, 0L);
    }
    return ok;
  }

  // Method, URL and header list of a request on the handle.
  void SetRequest(std::string_view method, const URL& url, curl_slist* headers, bool sends_body) {
    CURL* h = easy.get();
    // The handle keeps the URL and header pointers without copying what they point to, so both
    // must stay alive until the transfer ends or they are replaced.
    curl_easy_setopt(h, CURLOPT_CURLU, url.CurlHandle());
    // These three calls undo the method of the previous request on this handle; without them a GET
    // after a HEAD or DELETE would inherit its settings.
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    // NOBODY rather than a custom method name, because libcurl must also know that no body follows
    // the response headers.
    if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if ((method != "GET" || sends_body) && method != "POST") {
      // Copied by libcurl.
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  }

  // The body is not copied either: `body` must remain valid until curl_easy_perform() returns.
  void SetBody(std::string_view method, std::string_view body, bool sends_body) {
    if (method == "HEAD" || !sends_body) return;
    CURL* h = easy.get();
    // POSTFIELDS also switches the request to POST; CUSTOMREQUEST keeps the method.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl reads POSTFIELDSIZE bytes, not up to a terminating NUL.
    // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }

  // Runs the request set on the handle and turns its outcome into a response or an error.
  Result<ClientResponse> Perform(std::string_view method, const URL& url) {
    CURL* h = easy.get();
    // Set for each run, so a SetTimeout() call takes effect from the next request, on a prepared
    // one too.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    const CURLcode rc = curl_easy_perform(h);
    // Whatever the transfer left open ends here, so the trace always sees its events closed.
    FinishLookup();
    for (std::size_t i = 0; i < connecting.size(); ++i) {
      if (trace) trace->ConnectDone(false);
    }
    connecting.clear();
    // The caller's trace may be gone after this call, while closing a connection later can still
    // enter OnCloseSocket().
    trace = nullptr;

    // A transfer error after the headers still yields a response. For a 200 answer with a
    // 70000-byte body, OnBody() stops the transfer, and the result has status 200 and
    // `body_complete` false.
    if (rc == CURLE_OK || answered) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      response.status = status > 0 ? static_cast<int>(status) : status_line;
      response.body_complete = rc == CURLE_OK && !body_cut;
      if (response.answered_at == std::chrono::steady_clock::time_point{}) {
        response.answered_at = std::chrono::steady_clock::now();
      }
      ClientResponse out = std::move(response);
      response = {};
      return out;
    }

    // libcurl's buffer usually holds more detail than the generic text of the code; Begin()
    // emptied it, so its text belongs to this request.
    std::string reason =
        error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(rc);
    // A shortage of descriptors can also hit libcurl's own resolver or set-up, where
    // OnOpenSocket() sees nothing. For the codes this can cause, a probe decides.
    if (OutOfDescriptors(socket_errno) ||
        ((rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
          rc == CURLE_OUT_OF_MEMORY || rc == CURLE_FAILED_INIT) &&
         NoDescriptorLeft())) {
      // The probe gives only yes or no, so a shortage found that way is reported as EMFILE.
      const int err = OutOfDescriptors(socket_errno) ? socket_errno : EMFILE;
      reason = fmt::format("no file descriptor left for a connection ({}: {})",
                           err == EMFILE ? "EMFILE" : "ENFILE", std::strerror(err));
    } else if (header_bytes > kMaxHeaderBytes) {
      reason = fmt::format("response headers longer than {} bytes", kMaxHeaderBytes);
    }
    const std::string context = Hide(url, fmt::format("{} \"{}\"", method, url.Text()));
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      // The text reads "timeout (<libcurl's reason>)", and kErrTimeout is attached as the cause so
      // that callers need not compare text.
      return Fail(Error::Wrap(
          context,
          Error::WithCause(Hide(url, fmt::format("{} ({})", kErrTimeout, reason)), kErrTimeout)));
    }
    return Fail(Error::Wrap(context, Error(Hide(url, reason))));
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Client::~Client() = default;

Result<std::unique_ptr<Client>> Client::Create(std::chrono::milliseconds timeout,
                                               const TLSOptions& tls) {
  if (auto st = InitClients(); !st) return Fail(st.error());
  auto impl = std::make_unique<Impl>();
  impl->timeout = timeout;
  impl->proxy_secrets = ProxyPasswords();
  impl->easy.reset(curl_easy_init());
  if (!impl->easy) return Fail(Error("cannot create an HTTP client: curl_easy_init failed"));
  if (!impl->SetCommonOptions(tls)) {
    return Fail(Error("cannot create an HTTP client: libcurl lacks a required option"));
  }
  // std::make_unique cannot reach the private constructor.
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

void Client::SetTimeout(std::chrono::milliseconds timeout) noexcept { impl_->timeout = timeout; }
std::chrono::milliseconds Client::Timeout() const noexcept { return impl_->timeout; }

Result<ClientResponse> Client::Do(const ClientRequest& request) noexcept try {
  auto url = ParseURL(request.url);
  if (!url) {
    const std::string_view method =
        request.method.empty() ? std::string_view("GET") : std::string_view(request.method);
    // Parsing failed, so there is no URL object to redact with; RedactURL() works on the raw text
    // instead.
    return Fail(
        Error::Wrap(fmt::format("{} \"{}\"", method, http::RedactURL(request.url)), url.error()));
  }
  return Do(request, *url);
} catch (...) {
  return Fail(Error("HTTP request failed: out of memory"));
}

Result<ClientResponse> Client::Do(const ClientRequest& request, const URL& url) noexcept try {
  Impl& s = *impl_;
  const std::string_view method =
      request.method.empty() ? std::string_view("GET") : std::string_view(request.method);
  auto failure = [&](const Error& cause) {
    return Error::Wrap(url.Redact(fmt::format("{} \"{}\"", method, url.Text())), cause);
  };
  // Both checks come before the handle is touched, so a refused request causes no traffic and
  // leaves a prepared one applied.
  if (!IsToken(method)) return Fail(failure(Errorf("invalid method \"{}\"", method)));
  if (auto requestable = url.Requestable(); !requestable) {
    return Fail(failure(requestable.error()));
  }

  const bool sends_body = SendsBody(method, !request.body.empty());
  const Slist headers = BuildHeaders(request.headers, sends_body);
  // This request overwrites the handle's method, URL and headers, so the next Send() has to apply
  // the prepared ones again.
  s.prepared_applied = false;
  s.SetRequest(method, url, headers.get(), sends_body);
  s.SetBody(method, request.body, sends_body);
  s.Begin(request.trace, url, true);
  Result<ClientResponse> result = s.Perform(method, url);
  CURL* h = s.easy.get();
  // The header list dies with this call, and the body and URL belong to the caller, so the handle
  // must not keep pointing to them.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CURLU, static_cast<CURLU*>(nullptr));
  return result;
} catch (...) {
  // The exception may have skipped the reset in Perform().
  impl_->trace = nullptr;
  return Fail(Error("HTTP request failed: out of memory"));
}

Status Client::Prepare(std::string method, std::string_view url, const Headers& headers) {
  if (method.empty()) method = "GET";
  auto parsed = ParseURL(url);
  if (!parsed) return Fail(parsed.error());
  if (!IsToken(method)) {
    return Fail(Error::Wrap(parsed->Redact(fmt::format("{} \"{}\"", method, parsed->Text())),
                            Errorf("invalid method \"{}\"", method)));
  }
  // No body is known yet, so the method alone decides whether the empty Content-Type header is
  // added.
  const bool sends_body = SendsBody(method, false);
  Slist list = BuildHeaders(headers, sends_body);
  // Comes after all the checks, so a failed Prepare() leaves the earlier request usable. Replacing
  // it frees the old header list and URL, which the handle may still point to; clearing
  // `prepared_applied` makes Send() set the new ones first.
  impl_->prepared.emplace(Impl::Prepared{.method = std::move(method),
                                         .url = std::move(*parsed),
                                         .headers = std::move(list),
                                         .sends_body = sends_body});
  impl_->prepared_applied = false;
  return {};
}

// Do not keep the pointer across another Prepare(), which destroys the URL it refers to.
const URL* Client::PreparedURL() const noexcept {
  return impl_->prepared ? &impl_->prepared->url : nullptr;
}

Result<ClientResponse> Client::Send(std::string_view body, ClientTrace* trace) noexcept try {
  Impl& s = *impl_;
  if (!s.prepared) return Fail(Error("HTTP request failed: nothing prepared to send"));
  const Impl::Prepared& p = *s.prepared;
  // Prepare() accepts a URL without a usable scheme or host, so it is refused here, on each call.
  if (auto requestable = p.url.Requestable(); !requestable) {
    return Fail(Error::Wrap(p.url.Redact(fmt::format("{} \"{}\"", p.method, p.url.Text())),
                            requestable.error()));
  }
  // Repeated sends skip this step and change only the body, until Do() or Prepare() clears the
  // flag.
  if (!s.prepared_applied) {
    s.SetRequest(p.method, p.url, p.headers.get(), p.sends_body);
    s.prepared_applied = true;
  }
  s.SetBody(p.method, body, p.sends_body || !body.empty());
  s.Begin(trace, p.url, false);
  return s.Perform(p.method, p.url);
} catch (...) {
  impl_->trace = nullptr;
  return Fail(Error("HTTP request failed: out of memory"));
}

}  // namespace korvane::http
