// The service towards an https endpoint made in the test: its own CA, a client certificate the
// endpoint requires, a certificate nobody trusts, and files that stop the start.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>

#include "dhs/v2/frames.hpp"
#include "dhs/v2/testing.hpp"
#include "integration/service_fixture.hpp"
#include "support/http_probe.hpp"
#include "support/loopback.hpp"
#include "support/scrape.hpp"
#include "support/test_http_server.hpp"
#include "support/tls_server.hpp"

namespace korvane::testsupport {
namespace {

using dhs::v2::TRDPDatagramBuilder;

// A second-generation unit putting its documents to an https endpoint on 127.0.0.1.
class TLSService : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // the service may drop a handshake the endpoint is writing
    if (!OpenSSLCommandAvailable()) GTEST_SKIP() << "the openssl command is not installed";
    auto pki = NewTestPKI(s_.dir.Path() / "pki-files");
    ASSERT_TRUE(pki.has_value()) << pki.error();
    pki_ = *pki;
    s_.env["KAVU_RSU_ZRT_TYPE"] = "zephm4";
    // The endpoint is on loopback; a proxy of the environment must not take the requests.
    s_.env["no_proxy"] = "*";
  }
  void TearDown() override {
    if (p_ == nullptr) return;
    p_->Signal(SIGTERM);
    EXPECT_EQ(p_->Wait(10s), 0) << p_->Output();
  }

  // Serves https with the test CA's server certificate; `require_client_certificate` asks the
  // service for one signed by that CA.
  void StartEndpoint(bool require_client_certificate) {
    TLSServerOptions tls{.cert = pki_.server_cert, .key = pki_.server_key};
    if (require_client_certificate) tls.client_ca = pki_.ca_cert;
    endpoint_ = std::make_unique<TestHTTPServer>(
        [](const TestHTTPServer::Received&) { return TestHTTPServer::Reply{.status = 204}; },
        TLSStreams(tls));
    s_.env["KORVANE__OUT_ENDPOINT"] = endpoint_->URL("/api/v1/devicestatus");
  }

  void Start(const std::string& out_tls) {
    s_.WriteConfig(s_.DefaultConfig() + out_tls);
    p_ = s_.Start();
  }
  void StartAndSendOneFrame(const std::string& out_tls) {
    Start(out_tls);
    ASSERT_TRUE(p_->WaitForOutput("Started korvane(", 10s)) << p_->Output();
    ASSERT_TRUE(p_->WaitForOutput("starting udp listener", 5s)) << p_->Output();
    UDPSend(s_.trdp_port,
            TRDPDatagramBuilder().Diagnostic(dhs::v2::SampleDiagnosticBlock()).Build());
  }

  ServiceSetup s_;
  TestPKI pki_;
  std::unique_ptr<TestHTTPServer> endpoint_;
  std::unique_ptr<Process> p_;
};

TEST_F(TLSService, DeliversWithTheClientCertificateTheEndpointRequires) {
  StartEndpoint(true);
  StartAndSendOneFrame("out_tls:\n  ca_file: " + pki_.ca_cert.string() +
                       "\n  cert_file: " + pki_.client_cert.string() +
                       "\n  key_file: " + pki_.client_key.string() + "\n");
  ASSERT_TRUE(endpoint_->WaitForRequests(1, 5s)) << p_->Output();
  const auto got = endpoint_->Requests().front();
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.target, "/api/v1/devicestatus");
  EXPECT_NE(got.body.find("\"rollingStockNumber\":\"94-85-0501-001\""), std::string::npos)
      << got.body;
  EXPECT_TRUE(p_->WaitForOutput("response code 204", 5s)) << p_->Output();

  const std::string scrape = HTTPRequest(s_.prometheus_port, "GET", "/metrics").body;
  const double expiry = ScrapeSample(scrape, "out_tls_client_certificate_expiry_timestamp_seconds");
  const double in_30_days =
      std::chrono::duration<double>(
          (std::chrono::system_clock::now() + std::chrono::days(30)).time_since_epoch())
          .count();
  EXPECT_NEAR(expiry, in_30_days, 600) << scrape;
}

TEST_F(TLSService, WithoutTheCAFileTheEndpointIsRefusedWithTheCertificateError) {
  StartEndpoint(false);
  StartAndSendOneFrame("");
  EXPECT_TRUE(p_->WaitForOutput("SSL certificate problem", 5s)) << p_->Output();
  EXPECT_NE(p_->Output().find("Failed to send content to https://127.0.0.1:"), std::string::npos)
      << p_->Output();
  EXPECT_TRUE(endpoint_->Requests().empty());
  // Counted as every send without a response; no client certificate, no gauge.
  const std::string scrape = HTTPRequest(s_.prometheus_port, "GET", "/metrics").body;
  EXPECT_EQ(
      ScrapeSample(scrape, "http_send_count{host=\"127.0.0.1:" + std::to_string(endpoint_->Port()) +
                               "\",method=\"PUT\",path=\"/api/v1/devicestatus\","
                               "status=\"418\"}"),
      1)
      << scrape;
  EXPECT_EQ(scrape.find("out_tls_client_certificate_expiry"), std::string::npos) << scrape;
}

TEST_F(TLSService, UnverifiedDeliversAfterAWarningAtStart) {
  StartEndpoint(false);
  StartAndSendOneFrame("out_tls:\n  verify: false\n");
  ASSERT_TRUE(endpoint_->WaitForRequests(1, 5s)) << p_->Output();
  const std::string out = p_->Output();
  const auto warning = out.find("out_tls.verify is false");
  ASSERT_NE(warning, std::string::npos) << out;
  EXPECT_LT(warning, out.find("Started korvane(")) << out;
}

TEST_F(TLSService, AnUnreadableFileStopsTheStartNamingTheKey) {
  StartEndpoint(true);
  Start("out_tls:\n  cert_file: " + (s_.dir.Path() / "missing.pem").string() +
        "\n  key_file: " + pki_.client_key.string() + "\n");
  EXPECT_EQ(p_->Wait(10s), 1) << p_->Output();
  // The text log quotes the error, so its own quotes come escaped.
  const std::string out = p_->Output();
  const auto at = out.find("failed to validate configuration: out_tls.cert_file ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find("missing.pem\\\": cannot be read: No such file or directory", at),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Started korvane("), std::string::npos) << out;
  p_.reset();
}

}  // namespace
}  // namespace korvane::testsupport
