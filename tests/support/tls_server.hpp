#pragma once

// TLS for the test HTTP server, and a small PKI made for each test with the openssl command:
// a CA, a server certificate for 127.0.0.1 (subjectAltName IP) and a client certificate signed
// by it, plus a second CA that signed nothing the server shows.
//
//   if (!OpenSSLCommandAvailable()) GTEST_SKIP() << "the openssl command is not installed";
//   auto pki = NewTestPKI(dir.Path());
//   ASSERT_TRUE(pki.has_value()) << pki.error();
//   TestHTTPServer server(reply, TLSStreams({.cert = pki->server_cert, .key = pki->server_key}));
//   server.URL("/status");  // https://127.0.0.1:<port>/status

#include <expected>
#include <filesystem>
#include <string>

#include "support/test_http_server.hpp"

namespace korvane::testsupport {

struct TestPKI {
  std::filesystem::path ca_cert;        // the CA that signed the server and client certificates
  std::filesystem::path other_ca_cert;  // a CA that signed neither
  std::filesystem::path server_cert, server_key;
  std::filesystem::path client_cert, client_key;
  std::filesystem::path other_client_cert, other_client_key;  // signed by the other CA
};

// Whether the openssl command (Debian's package openssl) can be run.
bool OpenSSLCommandAvailable();

// Makes the files in `dir` (created when missing); every certificate is valid for `days` days
// from now. Fails, saying why, when an openssl command fails.
std::expected<TestPKI, std::string> NewTestPKI(const std::filesystem::path& dir, int days = 30);

struct TLSServerOptions {
  std::filesystem::path cert;
  std::filesystem::path key;
  // When set, a client certificate signed by this CA is required: a handshake without one fails.
  std::filesystem::path client_ca{};
};

// Connections of a TestHTTPServer over TLS with `options`; a failed handshake refuses the
// connection. Throws when the server's certificate or key cannot be loaded.
TestHTTPServer::StreamFactory TLSStreams(const TLSServerOptions& options);

}  // namespace korvane::testsupport
