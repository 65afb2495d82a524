#pragma once

// TLS settings of the HTTP client towards an https:// endpoint, and the start-up check of the
// files they name (read with libcrypto, the library libcurl does TLS with here).
//
//   http::TLSOptions tls{.ca_file = "/etc/korvane/ca.pem"};
//   if (auto checked = http::CheckTLSFiles(tls, "out_tls."); !checked) return;  // names the key
//   auto client = http::Client::Create(std::chrono::seconds(1), tls);
//
// Without any setting the client trusts the system's CAs and checks the server's certificate and
// name, as libcurl does by default. Proxies come from libcurl's usual environment (https_proxy,
// http_proxy, all_proxy, no_proxy); nothing here turns them off.
// Thread-safety: functions are pure but for reading files; TLSOptions is a plain value.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace korvane::http {

struct TLSOptions {
  // PEM bundle of the CAs to trust, in place of the system's; empty: the system's.
  std::string ca_file{};
  // Client certificate (PEM) and its unencrypted private key (PEM), for endpoints that ask for
  // one; both or neither.
  std::string cert_file{};
  std::string key_file{};
  // false: neither the server's certificate nor its name is checked.
  bool verify = true;
};

// What the check learnt from the files.
struct TLSFiles {
  // The end of the client certificate's validity period; empty without cert_file.
  std::optional<std::chrono::system_clock::time_point> client_certificate_expiry{};
};

// Reads every file `options` names: the CA file must hold at least one PEM certificate, the
// certificate file a PEM certificate, the key file an unencrypted PEM private key that belongs to
// that certificate. An error names the setting by `key_prefix` and its name ("out_tls.key_file
// \"/etc/k.pem\": does not belong to the certificate of out_tls.cert_file").
Result<TLSFiles> CheckTLSFiles(const TLSOptions& options, std::string_view key_prefix = "");

}  // namespace korvane::http
