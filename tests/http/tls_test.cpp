#include "http/tls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/test_http_server.hpp"
#include "support/tls_server.hpp"

namespace korvane::http {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TestHTTPServer;
using testsupport::TestPKI;
using testsupport::TLSServerOptions;
using testsupport::TLSStreams;

constexpr int kValidityDays = 30;

// One PKI for the suite: making it costs a few openssl runs.
testsupport::TempDir* suite_dir = nullptr;
TestPKI* suite_pki = nullptr;
std::string* suite_error = nullptr;  // why the PKI could not be made

class TLSTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::UnsetProxyVariables();
    // A client that gives up mid-handshake must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    suite_dir = new testsupport::TempDir();
    if (!testsupport::OpenSSLCommandAvailable()) return;
    auto pki = testsupport::NewTestPKI(suite_dir->Path(), kValidityDays);
    if (pki) {
      suite_pki = new TestPKI(*pki);
    } else {
      suite_error = new std::string(pki.error());
    }
  }
  static void TearDownTestSuite() {
    delete suite_pki;
    delete suite_error;
    delete suite_dir;
    suite_pki = nullptr;
    suite_error = nullptr;
    suite_dir = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(suite_error, nullptr) << "cannot make the test certificates: " << *suite_error;
    if (suite_pki == nullptr) GTEST_SKIP() << "the openssl command is not installed";
  }

  static const TestPKI& PKI() { return *suite_pki; }
  static std::filesystem::path Write(const std::string& name, const std::string& text) {
    const auto path = suite_dir->Path() / name;
    testsupport::WriteFile(path, text);
    return path;
  }
};

// What the client sets up, what the server asks for, and what must come of one PUT.
struct HandshakeCase {
  const char* name;
  bool server_requires_client_certificate;
  std::function<TLSOptions(const TestPKI&)> client;
  bool delivered;
  const char* error;  // part of the error text when not delivered
};
void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

const HandshakeCase kHandshakeCases[] = {
    {"TrustedThroughTheCAFile", false,
     [](const TestPKI& p) { return TLSOptions{.ca_file = p.ca_cert}; }, true, ""},
    // The test CA is in no system bundle.
    {"SystemCAsDoNotKnowTheServer", false, [](const TestPKI&) { return TLSOptions{}; }, false,
     "SSL certificate problem"},
    {"AnotherCAIsNotTrusted", false,
     [](const TestPKI& p) { return TLSOptions{.ca_file = p.other_ca_cert}; }, false,
     "SSL certificate problem"},
    {"UnverifiedTakesAnyServer", false, [](const TestPKI&) { return TLSOptions{.verify = false}; },
     true, ""},
    {"ClientCertificateRequiredAndGiven", true,
     [](const TestPKI& p) {
       return TLSOptions{
           .ca_file = p.ca_cert, .cert_file = p.client_cert, .key_file = p.client_key};
     },
     true, ""},
    {"ClientCertificateRequiredAndMissing", true,
     [](const TestPKI& p) { return TLSOptions{.ca_file = p.ca_cert}; }, false, "PUT \"https://"},
    {"ClientCertificateFromAnotherCA", true,
     [](const TestPKI& p) {
       return TLSOptions{
           .ca_file = p.ca_cert, .cert_file = p.other_client_cert, .key_file = p.other_client_key};
     },
     false, "PUT \"https://"},
};

class TLSHandshake : public TLSTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(TLSHandshake, PutsOnlyOverAConnectionBothSidesAccept) {
  const HandshakeCase& c = GetParam();
  TLSServerOptions server_tls{.cert = PKI().server_cert, .key = PKI().server_key};
  if (c.server_requires_client_certificate) server_tls.client_ca = PKI().ca_cert;
  TestHTTPServer server([](const TestHTTPServer::Received&) { return TestHTTPServer::Reply{}; },
                        TLSStreams(server_tls));
  auto client = http::Client::Create(5s, c.client(PKI()));
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  Headers headers;
  headers.Set("Content-Type", "application/json");
  ASSERT_TRUE((*client)->Prepare("PUT", server.URL("/status"), headers));

  // Twice: the second goes over the kept connection, or fails again the same way.
  for (int i = 0; i < 2; ++i) {
    auto sent = (*client)->Send(R"({"n":1})");
    if (c.delivered) {
      ASSERT_TRUE(sent.has_value()) << sent.error().Text();
      EXPECT_EQ(sent->status, 200);
    } else {
      ASSERT_FALSE(sent.has_value());
      EXPECT_THAT(sent.error().Text(), HasSubstr(c.error));
    }
  }
  const auto received = server.Requests();
  if (c.delivered) {
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].method, "PUT");
    EXPECT_EQ(received[0].body, R"({"n":1})");
    EXPECT_EQ(server.ConnectionCount(), 1);
  } else {
    EXPECT_TRUE(received.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TLSHandshake, ::testing::ValuesIn(kHandshakeCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TLSTest, ACheckOfGoodFilesGivesTheClientCertificateExpiry) {
  auto files = CheckTLSFiles(
      {.ca_file = PKI().ca_cert, .cert_file = PKI().client_cert, .key_file = PKI().client_key},
      "out_tls.");
  ASSERT_TRUE(files.has_value()) << files.error().Text();
  ASSERT_TRUE(files->client_certificate_expiry.has_value());
  const auto expected = std::chrono::system_clock::now() + std::chrono::days(kValidityDays);
  // openssl stamps the validity in whole seconds from the moment it ran.
  EXPECT_LT(std::chrono::abs(*files->client_certificate_expiry - expected), 10min);

  auto ca_only = CheckTLSFiles({.ca_file = PKI().ca_cert}, "out_tls.");
  ASSERT_TRUE(ca_only.has_value()) << ca_only.error().Text();
  EXPECT_FALSE(ca_only->client_certificate_expiry.has_value());
  EXPECT_TRUE(CheckTLSFiles({}, "out_tls.").has_value());
}

// A setting whose file is wrong, and the error it must give.
struct BadFilesCase {
  const char* name;
  std::function<TLSOptions(const TestPKI&, const std::filesystem::path& garbage,
                           const std::filesystem::path& encrypted)>
      options;
  std::vector<std::string> error;  // parts of the error text
};
void PrintTo(const BadFilesCase& c, std::ostream* os) { *os << c.name; }

const BadFilesCase kBadFilesCases[] = {
    {"MissingCAFile",
     [](const TestPKI&, auto&, auto&) { return TLSOptions{.ca_file = "/nonexistent/ca.pem"}; },
     {"out_tls.ca_file \"/nonexistent/ca.pem\": cannot be read: No such file or directory"}},
    {"CAFileWithoutCertificate",
     [](const TestPKI&, auto& garbage, auto&) { return TLSOptions{.ca_file = garbage}; },
     {"out_tls.ca_file \"", "holds no PEM certificate"}},
    {"CAFileIsAKey",
     [](const TestPKI& p, auto&, auto&) { return TLSOptions{.ca_file = p.client_key}; },
     {"out_tls.ca_file \"", "holds no PEM certificate"}},
    {"CertificateWithoutKey",
     [](const TestPKI& p, auto&, auto&) { return TLSOptions{.cert_file = p.client_cert}; },
     {"out_tls.key_file is required with out_tls.cert_file"}},
    {"KeyWithoutCertificate",
     [](const TestPKI& p, auto&, auto&) { return TLSOptions{.key_file = p.client_key}; },
     {"out_tls.cert_file is required with out_tls.key_file"}},
    {"MissingCertificate",
     [](const TestPKI& p, auto&, auto&) {
       return TLSOptions{.cert_file = "/nonexistent/c.pem", .key_file = p.client_key};
     },
     {"out_tls.cert_file \"/nonexistent/c.pem\": cannot be read"}},
    {"CertificateFileIsNotPEM",
     [](const TestPKI& p, auto& garbage, auto&) {
       return TLSOptions{.cert_file = garbage, .key_file = p.client_key};
     },
     {"out_tls.cert_file \"", "not a PEM certificate"}},
    {"KeyFileIsACertificate",
     [](const TestPKI& p, auto&, auto&) {
       return TLSOptions{.cert_file = p.client_cert, .key_file = p.client_cert};
     },
     {"out_tls.key_file \"", "not a PEM private key"}},
    {"KeyOfAnotherCertificate",
     [](const TestPKI& p, auto&, auto&) {
       return TLSOptions{.cert_file = p.client_cert, .key_file = p.server_key};
     },
     {"out_tls.key_file \"", "does not belong to the certificate of out_tls.cert_file"}},
    {"EncryptedKey",
     [](const TestPKI& p, auto&, auto& encrypted) {
       return TLSOptions{.cert_file = p.client_cert, .key_file = encrypted};
     },
     {"out_tls.key_file \"", "encrypted"}},
};

class TLSBadFiles : public TLSTest, public ::testing::WithParamInterface<BadFilesCase> {};

TEST_P(TLSBadFiles, StopTheCheckNamingTheKey) {
  const auto garbage = Write("garbage.pem", "not a certificate\n");
  const auto encrypted = PKI().client_key.parent_path() / "client-encrypted.key";
  if (!std::filesystem::exists(encrypted)) {
    const std::string command = "openssl pkey -in '" + PKI().client_key.string() +
                                "' -aes256 -passout pass:secret -out '" + encrypted.string() +
                                "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  auto checked = CheckTLSFiles(GetParam().options(PKI(), garbage, encrypted), "out_tls.");
  ASSERT_FALSE(checked.has_value());
  for (const std::string& part : GetParam().error) {
    EXPECT_THAT(checked.error().Text(), HasSubstr(part));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TLSBadFiles, ::testing::ValuesIn(kBadFilesCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// libcurl quotes a proxy URL it cannot use in its error text, credentials and all.
TEST_F(TLSTest, ProxyPasswordsNeverShowInErrors) {
  testsupport::ScopedEnv env;
  env.Set("https_proxy", "socks9://fleet:proxy%2Dsecret@127.0.0.1:1");
  auto client = http::Client::Create(5s, {.ca_file = PKI().ca_cert});
  ASSERT_TRUE(client.has_value());
  auto sent = (*client)->Do({.method = "PUT", .url = "https://127.0.0.1:1/status", .body = "{}"});
  ASSERT_FALSE(sent.has_value());
  EXPECT_THAT(sent.error().Text(), AllOf(HasSubstr("proxy"), HasSubstr("fleet:xxxxx@127.0.0.1:1"),
                                         Not(HasSubstr("secret"))));
}

}  // namespace
}  // namespace korvane::http
