#include "http/tls.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

namespace korvane::http {
namespace {

// Far above any certificate bundle (the system's holds about 150 CAs in 200 KiB).
constexpr std::size_t kMaxPEMFileBytes = 16 * 1024 * 1024;

struct BIODeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct InfoStackDeleter {
  void operator()(STACK_OF(X509_INFO) * infos) const noexcept {
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
};
using BIOPtr = std::unique_ptr<BIO, BIODeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// One setting and its file, for the errors.
struct Setting {
  std::string_view prefix;
  std::string_view name;
  const std::string& path;

  Error Fails(std::string_view reason) const {
    return Errorf("{}{} \"{}\": {}", prefix, name, path, reason);
  }
};

// libcrypto's reason for the last failure, and an empty error queue.
std::string OpenSSLReason() {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? std::string(reason) : std::string("not PEM");
}

Result<std::string> ReadPEMFile(const Setting& setting) {
  std::ifstream in(setting.path, std::ios::binary);
  if (!in) return Fail(setting.Fails(fmt::format("cannot be read: {}", std::strerror(errno))));
  std::string text;
  char buf[8192];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxPEMFileBytes) {
      return Fail(setting.Fails(fmt::format("longer than {} bytes", kMaxPEMFileBytes)));
    }
  }
  if (in.bad()) {
    return Fail(setting.Fails(fmt::format("cannot be read: {}", std::strerror(errno))));
  }
  return text;
}

BIOPtr MemoryBIO(const std::string& text) {
  return BIOPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Refuses to ask for a passphrase: the service runs unattended.
int NoPassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*u*/) { return -1; }

Status CheckCAFile(const Setting& setting) {
  auto text = ReadPEMFile(setting);
  if (!text) return Fail(text.error());
  BIOPtr bio = MemoryBIO(*text);
  if (!bio) return Fail(setting.Fails("out of memory"));
  std::unique_ptr<STACK_OF(X509_INFO), InfoStackDeleter> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!infos) return Fail(setting.Fails(fmt::format("not a PEM bundle ({})", OpenSSLReason())));
  int certificates = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    if (sk_X509_INFO_value(infos.get(), i)->x509 != nullptr) ++certificates;
  }
  ERR_clear_error();
  if (certificates == 0) return Fail(setting.Fails("holds no PEM certificate"));
  return {};
}

Result<X509Ptr> ReadCertificate(const Setting& setting) {
  auto text = ReadPEMFile(setting);
  if (!text) return Fail(text.error());
  BIOPtr bio = MemoryBIO(*text);
  if (!bio) return Fail(setting.Fails("out of memory"));
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!cert) {
    return Fail(setting.Fails(fmt::format("not a PEM certificate ({})", OpenSSLReason())));
  }
  return cert;
}

Result<KeyPtr> ReadKey(const Setting& setting) {
  auto text = ReadPEMFile(setting);
  if (!text) return Fail(text.error());
  if (text->find("ENCRYPTED") != std::string::npos) {
    return Fail(setting.Fails("the key is encrypted; the service needs it unencrypted"));
  }
  BIOPtr bio = MemoryBIO(*text);
  if (!bio) return Fail(setting.Fails("out of memory"));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!key) return Fail(setting.Fails(fmt::format("not a PEM private key ({})", OpenSSLReason())));
  return key;
}

Result<std::chrono::system_clock::time_point> NotAfter(const Setting& setting, const X509* cert) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) {
    ERR_clear_error();
    return Fail(setting.Fails("the certificate's end of validity cannot be read"));
  }
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace

Result<TLSFiles> CheckTLSFiles(const TLSOptions& options, std::string_view key_prefix) {
  const Setting ca{key_prefix, "ca_file", options.ca_file};
  const Setting cert{key_prefix, "cert_file", options.cert_file};
  const Setting key{key_prefix, "key_file", options.key_file};
  TLSFiles files;
  if (!options.ca_file.empty()) {
    if (auto checked = CheckCAFile(ca); !checked) return Fail(checked.error());
  }
  if (options.cert_file.empty() != options.key_file.empty()) {
    const Setting& given = options.cert_file.empty() ? key : cert;
    const Setting& missing = options.cert_file.empty() ? cert : key;
    return Fail(
        Errorf("{}{} is required with {}{}", key_prefix, missing.name, key_prefix, given.name));
  }
  if (options.cert_file.empty()) return files;

  auto certificate = ReadCertificate(cert);
  if (!certificate) return Fail(certificate.error());
  auto private_key = ReadKey(key);
  if (!private_key) return Fail(private_key.error());
  if (X509_check_private_key(certificate->get(), private_key->get()) != 1) {
    ERR_clear_error();
    return Fail(key.Fails(
        fmt::format("does not belong to the certificate of {}{}", key_prefix, cert.name)));
  }
  auto expiry = NotAfter(cert, certificate->get());
  if (!expiry) return Fail(expiry.error());
  files.client_certificate_expiry = *expiry;
  return files;
}

}  // namespace korvane::http
