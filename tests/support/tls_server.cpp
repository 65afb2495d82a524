/*
 * Makes throwaway certificates by running the openssl command, and wraps accepted sockets in
 * OpenSSL server sessions. The paths NewTestPKI returns go into the options of TLSStreams, which
 * loads them once into a shared SSL_CTX and returns a factory. TestHTTPServer calls that factory
 * on the thread of each connection. A finished handshake yields a TLSStream that serves the HTTP
 * loop, and a failed one yields null, on which the server drops the connection.
 */
#include "support/tls_server.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace korvane::testsupport {
namespace {

// Runs `command` through the shell with its output in `log`; the exit status.
int Run(const std::string& command, const std::filesystem::path& log) {
  // Appending keeps the output of earlier commands in the same log. On POSIX this is a wait status
  // (exit code 1 comes back as 256), so callers compare it with zero only.
  return std::system((command + " >>'" + log.string() + "' 2>&1").c_str());
}

struct CtxDeleter {
  void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
// Sends the close notification without waiting for the peer's. The descriptor is not closed here:
// the server closes it after Serve returns, so it is still open when the notification goes out.
struct SSLDeleter {
  void operator()(SSL* ssl) const noexcept {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
};

class TLSStream final : public HTTPStream {
 public:
  explicit TLSStream(std::unique_ptr<SSL, SSLDeleter> ssl) : ssl_(std::move(ssl)) {}
  ssize_t Recv(char* buf, std::size_t size) override {
    // SSL_read gives 0 or less on a close or a failure, which is what Recv promises its caller.
    return SSL_read(ssl_.get(), buf, static_cast<int>(size));
  }
  bool Send(std::string_view data) override {
    return SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size())) ==
           static_cast<int>(data.size());
  }
  // One TLS record can hold more than the server's 4096-byte chunk. After the first read of a
  // 10,000-byte record, 5,904 bytes sit inside the SSL object where poll cannot see them; without
  // this answer the server would wait on a silent socket.
  bool Buffered() const override { return SSL_pending(ssl_.get()) > 0; }

 private:
  std::unique_ptr<SSL, SSLDeleter> ssl_;
};

}  // namespace

bool OpenSSLCommandAvailable() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

std::expected<TestPKI, std::string> NewTestPKI(const std::filesystem::path& dir, int days) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A directory that already exists sets no error, so only a real failure ends here.
  if (ec) return std::unexpected("cannot make " + dir.string() + ": " + ec.message());
  const auto at = [&](const char* name) { return dir / name; };
  TestPKI pki{.ca_cert = at("ca.pem"),
              .other_ca_cert = at("other-ca.pem"),
              .server_cert = at("server.pem"),
              .server_key = at("server.key"),
              .client_cert = at("client.pem"),
              .client_key = at("client.key"),
              .other_client_cert = at("other-client.pem"),
              .other_client_key = at("other-client.key")};
  const std::filesystem::path log = at("openssl.log");
  const std::string d = std::to_string(days);
  // P-256 keys: generated in milliseconds, unlike RSA.
  const std::string new_key =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  const auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
  const std::vector<std::string> commands = {
      new_key + " -keyout " + q(at("ca.key")) + " -out " + q(pki.ca_cert) + " -days " + d +
          " -subj /CN=korvane-test-ca",
      new_key + " -keyout " + q(at("other-ca.key")) + " -out " + q(pki.other_ca_cert) + " -days " +
          d + " -subj /CN=korvane-other-ca",
      new_key + " -CA " + q(pki.ca_cert) + " -CAkey " + q(at("ca.key")) + " -keyout " +
          q(pki.server_key) + " -out " + q(pki.server_cert) + " -days " + d +
          " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1",
      new_key + " -CA " + q(pki.ca_cert) + " -CAkey " + q(at("ca.key")) + " -keyout " +
          q(pki.client_key) + " -out " + q(pki.client_cert) + " -days " + d +
          " -subj /CN=korvane-test-client -addext extendedKeyUsage=clientAuth",
      new_key + " -CA " + q(pki.other_ca_cert) + " -CAkey " + q(at("other-ca.key")) + " -keyout " +
          q(pki.other_client_key) + " -out " + q(pki.other_client_cert) + " -days " + d +
          " -subj /CN=korvane-other-client -addext extendedKeyUsage=clientAuth",
  };
  for (const std::string& command : commands) {
    // The first failure ends the run and leaves the files made so far in place.
    if (Run(command, log) != 0) {
      return std::unexpected("openssl failed: " + command + " (output in " + log.string() + ")");
    }
  }
  return pki;
}

TestHTTPServer::StreamFactory TLSStreams(const TLSServerOptions& options) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), CtxDeleter{});
  // The certificate is loaded before the key so that OpenSSL can refuse a key that does not belong
  // to it.
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), options.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), options.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the test server's certificate " + options.cert.string());
  }
  if (!options.client_ca.empty()) {
    if (SSL_CTX_load_verify_locations(ctx.get(), options.client_ca.c_str(), nullptr) != 1) {
      throw std::runtime_error("cannot load the client CA " + options.client_ca.string());
    }
    // SSL_VERIFY_PEER alone would still accept a client that sends no certificate; the second flag
    // turns that into a failed handshake.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  // std::function needs a copyable callable, hence the shared pointer: the context lives as long
  // as some copy of the factory does.
  return [ctx](int fd) -> std::unique_ptr<HTTPStream> {
    // A client that stalls in the handshake must not keep the server from stopping for long.
    timeval limit{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::unique_ptr<SSL, SSLDeleter> ssl(SSL_new(ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
      // The error queue belongs to the thread, so the failed handshake's entries are dropped
      // before the thread goes on.
      ERR_clear_error();
      return nullptr;
    }
    return std::make_unique<TLSStream>(std::move(ssl));
  };
}

}  // namespace korvane::testsupport
