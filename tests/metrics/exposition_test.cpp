// The live /metrics answer, read by a strict Prometheus parser: Prometheus' own promtool when it
// is installed, and the parser of the Python client library (python3-prometheus-client).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/testing.hpp"
#include "metrics/client.hpp"
#include "metrics/metrics.hpp"
#include "metrics/testing.hpp"
#include "support/http_probe.hpp"
#include "support/loopback.hpp"
#include "support/test_http_server.hpp"

namespace korvane::metrics {
namespace {

using namespace std::chrono_literals;
using chainmonitoring::kPrefixFromRS;
using chainmonitoring::kPrefixToKavu;

// Runs `command` through the shell; its exit status, or -1.
int RunShell(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::optional<std::string> PythonWithPrometheusClient() {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    if (RunShell(std::string(python) + " -c 'import prometheus_client.parser' >/dev/null 2>&1") ==
        0) {
      return python;
    }
  }
  return std::nullopt;
}

bool HasPromtool() { return RunShell("command -v promtool >/dev/null 2>&1") == 0; }

// Parses the exposition strictly (UTF-8 included), refuses a family given twice, and checks that
// each (family, label, hex of the UTF-8 value) of the arguments shows in some sample.
constexpr const char* kPythonCheck = R"(import sys
from prometheus_client.parser import text_string_to_metric_families
text = open(sys.argv[1], 'rb').read().decode('utf-8')
families = list(text_string_to_metric_families(text))
names = [f.name for f in families]
if len(names) != len(set(names)):
    sys.exit('a family appears twice: %s' % names)
args = sys.argv[2:]
for i in range(0, len(args), 3):
    family, label, value = args[i], args[i + 1], bytes.fromhex(args[i + 2]).decode('utf-8')
    if not any(s.labels.get(label) == value for f in families if f.name == family for s in f.samples):
        sys.exit('no %s sample with %s=%r' % (family, label, value))
)";

std::string Hex(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += fmt::format("{:02x}", c);
  return out;
}

class ExpositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTesting();
    chainmonitoring::ResetForTesting();
    dir_ = std::filesystem::temp_directory_path() /
           ("korvane-exposition-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    stop_.request_stop();
    wg_.Wait();
    ResetForTesting();
    chainmonitoring::ResetForTesting();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path Write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::stop_source stop_;
  WaitGroup wg_;
  std::filesystem::path dir_;
};

TEST_F(ExpositionTest, HostileLabelValuesKeepTheScrapeParseable) {
  const auto python = PythonWithPrometheusClient();
  const bool promtool = HasPromtool();
  if (!python && !promtool) {
    GTEST_SKIP() << "no strict Prometheus parser installed: scripts/install-deps installs "
                    "python3-prometheus-client (promtool of the prometheus package is used too "
                    "when present)";
  }

  const int port = testsupport::FreePort();
  ASSERT_TRUE(
      Configure(stop_.get_token(), wg_, Config{true, PrometheusConfig{port, true}}, std::nullopt));
  // An endpoint whose path decodes to invalid UTF-8, a quote and a line feed.
  testsupport::TestHTTPServer endpoint;
  auto http = http::Client::Create(5s);
  ASSERT_TRUE(http.has_value());
  Client client = NewClient(kPrefixToKavu, **http);
  ASSERT_TRUE(client.Prepare("PUT", endpoint.URL("/api/%FF%22x%0Ay"), {}));
  ASSERT_TRUE(client.Send("{}"));
  ASSERT_TRUE(
      client.Do({.method = "PUT", .url = endpoint.URL("/api/%C3%A9t%C3%A9"), .body = "{}"}));
  RecordUDPMetrics(kPrefixFromRS, kDirectionRx, "D\\H\"S\n\xc3", "0.0.0.0:1", "F", "success");

  WaitGroup server_wg;
  auto served = ServeMetrics(server_wg);
  ASSERT_TRUE(served) << served.error().Text();
  auto& server = *served;
  ASSERT_NE(server, nullptr);
  const auto scrape = testsupport::HTTPRequest(port, "GET", "/metrics");
  server->Shutdown();
  server_wg.Wait();
  ASSERT_EQ(scrape.status, 200);
  const auto text = Write("metrics.txt", scrape.body);

  if (python) {
    const auto script = Write("check.py", kPythonCheck);
    const std::string command = *python + " " + script.string() + " " + text.string() +
                                " http_send_count path " + Hex("/api/\xef\xbf\xbd\"x\ny") +
                                " http_send_count path " + Hex("/api/\xc3\xa9t\xc3\xa9") +
                                " udp_receive_count device " + Hex("D\\H\"S\n\xef\xbf\xbd");
    EXPECT_EQ(RunShell(command), 0) << scrape.body;
  }
  if (promtool) {
    // 0: clean; 3: only lint findings (such as counters without _total, which the names of
    // this service's series are); 1: the text does not parse.
    const int rc = RunShell("promtool check metrics < " + text.string());
    EXPECT_TRUE(rc == 0 || rc == 3) << "promtool exit status " << rc << "\n" << scrape.body;
  }
}

}  // namespace
}  // namespace korvane::metrics
