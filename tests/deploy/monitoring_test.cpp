// The dashboard and the alerting rules against the real service: every metric they query exists
// on a live /metrics of korvane started from the installed environment file, after a few
// datagrams, PUTs and requests have been counted and build_info has appeared.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "dhs/v1/frames.hpp"
#include "integration/service_fixture.hpp"
#include "support/http_probe.hpp"
#include "support/loopback.hpp"
#include "support/put_recorder.hpp"
#include "support/tls_server.hpp"

namespace korvane::testsupport {
namespace {

const std::filesystem::path kSource = KORVANE_SOURCE_DIR;

// Words of PromQL that are not metric names even where they stand alone.
const std::set<std::string, std::less<>> kKeywords = {
    "and",          "or",       "unless",     "bool",        "offset", "by",      "without",
    "on",           "ignoring", "group_left", "group_right", "sum",    "min",     "max",
    "avg",          "count",    "stddev",     "stdvar",      "topk",   "bottomk", "quantile",
    "count_values", "group",    "inf",        "nan"};

bool IsNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}
bool IsNameChar(char c) { return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// Skips from the opening character at `i` past its closing `close`, stepping over quoted texts.
std::size_t SkipGroup(std::string_view e, std::size_t i, char open, char close) {
  int depth = 0;
  for (; i < e.size(); ++i) {
    const char c = e[i];
    if (c == '"' || c == '\'' || c == '`') {
      for (++i; i < e.size() && e[i] != c; ++i) {
        if (e[i] == '\\') ++i;
      }
    } else if (c == open) {
      ++depth;
    } else if (c == close && --depth == 0) {
      return i + 1;
    }
  }
  return e.size();
}

std::size_t NextNonSpace(std::string_view e, std::size_t i) {
  while (i < e.size() && std::isspace(static_cast<unsigned char>(e[i]))) ++i;
  return i;
}

// The metric names a PromQL expression selects: label matchers, ranges, label lists of by/on/...,
// function names, keywords, numbers and Grafana variables are not names.
std::set<std::string> MetricNames(std::string_view e) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < e.size();) {
    const char c = e[i];
    if (c == '{') {
      i = SkipGroup(e, i, '{', '}');
    } else if (c == '[') {
      i = SkipGroup(e, i, '[', ']');
    } else if (c == '"' || c == '\'' || c == '`') {
      for (++i; i < e.size() && e[i] != c; ++i) {
        if (e[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '$') {
      for (++i; i < e.size() && (IsNameChar(e[i]) || e[i] == '{' || e[i] == '}'); ++i) {
      }
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      while (i < e.size() && (IsNameChar(e[i]) || e[i] == '.')) ++i;
    } else if (IsNameStart(c)) {
      const std::size_t start = i;
      while (i < e.size() && IsNameChar(e[i])) ++i;
      const std::string word(e.substr(start, i - start));
      const std::size_t next = NextNonSpace(e, i);
      const bool call = next < e.size() && e[next] == '(';
      if (call && (word == "by" || word == "without" || word == "on" || word == "ignoring" ||
                   word == "group_left" || word == "group_right")) {
        i = SkipGroup(e, next, '(', ')');
      } else if (!call && !kKeywords.contains(word)) {
        names.insert(word);
      }
    } else {
      ++i;
    }
  }
  return names;
}

TEST(MetricNames, TellsNamesFromTheRestOfAnExpression) {
  EXPECT_EQ(
      MetricNames(
          R"(sum by (status, le) (rate(http_send_count{path="/a{b}", status=~"2.."}[$__rate_interval])))"),
      (std::set<std::string>{"http_send_count"}));
  EXPECT_EQ(MetricNames("time() - max by (instance) "
                        "(max_over_time((timestamp(increase(a_total[2m]) > 0))[6h:1m]))"),
            (std::set<std::string>{"a_total"}));
  EXPECT_EQ(MetricNames("x / on (instance, job) group_left y > 0.05 and z offset 5m"),
            (std::set<std::string>{"x", "y", "z"}));
  EXPECT_EQ(
      MetricNames(
          "histogram_quantile(0.95, sum(rate(h_bucket{instance=~\"$instance\"}[1m])) by (le))"),
      (std::set<std::string>{"h_bucket"}));
}

struct Query {
  std::string where;
  std::string expr;
};

std::vector<Query> DashboardQueries() {
  std::ifstream in(kSource / "monitoring/korvane-dashboard.json");
  const auto dashboard = nlohmann::json::parse(in);
  std::vector<Query> queries;
  for (const auto& panel : dashboard.at("panels")) {
    if (panel.at("type") == "row") continue;
    EXPECT_EQ(panel.at("datasource").at("uid"), "${datasource}") << panel.at("title");
    EXPECT_FALSE(panel.at("targets").empty()) << panel.at("title");
    for (const auto& target : panel.at("targets")) {
      queries.push_back({panel.at("title").get<std::string>(), target.at("expr")});
    }
  }
  bool datasource_variable = false;
  for (const auto& variable : dashboard.at("templating").at("list")) {
    if (variable.at("type") == "datasource") {
      datasource_variable =
          variable.at("name") == "datasource" && variable.at("query") == "prometheus";
    } else if (variable.at("type") == "query") {
      // label_values(<selector>, <label>): only the selector names a metric.
      static const std::regex kLabelValues(R"(label_values\((.*),\s*\w+\)\s*$)");
      std::smatch m;
      const std::string q = variable.at("query").at("query");
      EXPECT_TRUE(std::regex_match(q, m, kLabelValues)) << q;
      if (m.empty()) continue;
      queries.push_back({"variable " + variable.at("name").get<std::string>(), m[1]});
    }
  }
  EXPECT_TRUE(datasource_variable);
  return queries;
}

std::vector<Query> AlertQueries() {
  std::vector<Query> queries;
  const auto rules = YAML::LoadFile((kSource / "monitoring/korvane-alerts.yml").string());
  for (const auto& group : rules["groups"]) {
    for (const auto& rule : group["rules"]) {
      queries.push_back({rule["alert"].as<std::string>(), rule["expr"].as<std::string>()});
    }
  }
  return queries;
}

// The variables the environment file documents, with their example values taken in.
std::map<std::string, std::string> EnvironmentFileFilledIn() {
  std::ifstream in(kSource / "etc/default/korvane");
  static const std::regex kVariable(R"(^#?((KAVU_[A-Z_]+|PAAS_ENV))=(.*)$)");
  std::map<std::string, std::string> env;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kVariable)) env[m[1]] = m[3];
  }
  return env;
}

// Sample names of a Prometheus text exposition ("name{labels} value" or "name value").
std::set<std::string> SampleNames(const std::string& exposition) {
  std::set<std::string> names;
  std::istringstream in(exposition);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    names.insert(line.substr(0, line.find_first_of("{ ")));
  }
  return names;
}

std::vector<std::uint8_t> Bytes(const auto& array) { return {array.begin(), array.end()}; }

TEST(Monitoring, EveryQueriedMetricExistsOnALiveScrape) {
  ServiceSetup s;
  s.env = EnvironmentFileFilledIn();
  ASSERT_TRUE(s.env.contains("KAVU_RSU_NR")) << "etc/default/korvane documents KAVU_RSU_NR";
  PutRecorder sink(200);
  s.env["KORVANE__OUT_ENDPOINT"] = sink.URL();
  s.env["KORVANE__DHS__REQUEST_INTERVAL_IN_SECONDS"] = "1";
  // The outbox's series exist only with an outbox.
  s.env["KORVANE__OUTBOX__DIRECTORY"] = (s.dir.Path() / "outbox").string();
  // The client certificate's expiry exists only with a client certificate; over http it is
  // loaded and shown, not used.
  ASSERT_TRUE(OpenSSLCommandAvailable()) << "the openssl command (package openssl) is missing";
  const auto pki = NewTestPKI(s.dir.Path() / "pki");
  ASSERT_TRUE(pki.has_value()) << pki.error();
  s.env["KORVANE__OUT_TLS__CERT_FILE"] = pki->client_cert.string();
  s.env["KORVANE__OUT_TLS__KEY_FILE"] = pki->client_key.string();
  s.WriteConfig(s.DefaultConfig());
  auto service = s.Start();
  ASSERT_TRUE(service->WaitForOutput("Started korvane(", 10s)) << service->Output();
  ASSERT_TRUE(service->WaitForOutput("starting udp listener", 5s)) << service->Output();

  UDPSend(s.coce_port, Bytes(dhs::v1::EncodePD0CMessage({})));
  UDPSend(s.coce_port, Bytes(dhs::v1::EncodeMD0CMessage({})));
  UDPSend(s.coce_port, std::vector<std::uint8_t>(12, 0xAB));  // neither MD0C nor PD0C
  ASSERT_TRUE(sink.WaitFor(2, 10s)) << service->Output();

  // build_info is set one minute after the start; everything else is there by then.
  std::string exposition;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    exposition = HTTPRequest(s.prometheus_port, "GET", "/metrics").body;
    if (exposition.find("\nbuild_info{") != std::string::npos) break;
    std::this_thread::sleep_for(500ms);
  }
  const auto live = SampleNames(exposition);
  ASSERT_TRUE(live.contains("build_info")) << exposition;

  std::vector<Query> queries = DashboardQueries();
  for (auto& q : AlertQueries()) queries.push_back(std::move(q));
  for (const auto& q : queries) {
    const auto names = MetricNames(q.expr);
    EXPECT_FALSE(names.empty()) << q.where << ": " << q.expr;
    for (const auto& name : names) {
      EXPECT_TRUE(live.contains(name))
          << q.where << " queries " << name << ", which korvane does not expose";
    }
  }
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(15s), 0) << service->Output();
}

}  // namespace
}  // namespace korvane::testsupport
