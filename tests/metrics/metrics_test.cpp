/*
 * Checks that one recorded event reaches the chain-monitoring store and the Prometheus exposition
 * according to the active configuration. Tests call Configure, record through the free functions,
 * a UDPCounter or the detail facade, and then read the store with RateValue and the exposition
 * with ExpositionText. Both back ends live in process-wide state, so the fixture resets them
 * around each test, and a test that configures twice resets in between. Further tests serve the
 * exposition through the router and a real listener, and add a counter that needs no
 * configuration.
 */
#include "metrics/metrics.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/testing.hpp"
#include "http/client.hpp"
#include "metrics/counter.hpp"
#include "metrics/detail/facade.hpp"
#include "metrics/testing.hpp"
#include "support/loopback.hpp"

namespace korvane::metrics {
namespace {

using namespace std::chrono_literals;
using chainmonitoring::kPrefixFromRS;
using chainmonitoring::kPrefixToKavu;
using chainmonitoring::kPrefixToRS;
using ::testing::HasSubstr;
using ::testing::Not;

// The count of a chain-monitoring rate, or -1 when the store holds no such rate.
long RateValue(std::string_view title, std::string_view subtitle) {
  // Starts at -1 so that a missing rate differs from one that exists with a count of 0.
  long value = -1;
  (void)chainmonitoring::StoreInstance().ForEachMetric(
      [&](std::string_view, const chainmonitoring::Identifiable& metric) -> Status {
        const auto id = metric.GetIdentifier();
        // Both parts must match exactly and there must be no third. The cast then drops metrics of
        // other types that share the identifier.
        if (id.size() == 2 && id[0] == title && id[1] == subtitle) {
          if (auto* rate = dynamic_cast<const chainmonitoring::RateMetric*>(&metric)) {
            value = static_cast<long>(rate->GetValue());
          }
        }
        return {};
      });
  return value;
}

// True when the store holds any rate titled `title`.
bool HasRateTitled(std::string_view title) {
  bool found = false;
  (void)chainmonitoring::StoreInstance().ForEachMetric(
      [&](std::string_view, const chainmonitoring::Identifiable& metric) -> Status {
        // Compares only the first identifier part and casts nothing, so a metric of any type with
        // this title counts as found.
        if (metric.GetIdentifier().front() == title) found = true;
        return {};
      });
  return found;
}

using testsupport::FreePort;

// The fixed default port suits tests that open no listener; a test that serves over the network
// passes a free port instead.
Config Both(std::int64_t port = 9100) {
  return Config{.chain_monitoring = true, .prometheus = PrometheusConfig{port, true}};
}

// Gives each test unconfigured metrics and an empty store. The reset on both sides also shields
// the first test from state left by other suites, and later suites from the last test.
class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTesting();
    chainmonitoring::ResetForTesting();
  }
  void TearDown() override {
    // The order matters: background work learns of the stop first, is then waited for, and only
    // after that is the state it may use reset. Waiting before the stop request could block for
    // good.
    stop_.request_stop();
    wg_.Wait();
    ResetForTesting();
    chainmonitoring::ResetForTesting();
  }

  // Supplies the fixture's stop token and wait group. It hides the free function of the same name
  // inside the tests, so the body needs the metrics:: qualifier; without it the call would look up
  // this member.
  Status Configure(std::optional<Config> config,
                   std::optional<BuildInfoConfig> build = std::nullopt, Options options = {}) {
    return metrics::Configure(stop_.get_token(), wg_, config, build, options);
  }

  // A stop source cannot be rearmed once stopped. That is no problem here, as each test runs on a
  // fresh fixture object.
  std::stop_source stop_;
  WaitGroup wg_;
};

TEST_F(MetricsTest, ConfigureChecksInOrderAndChangesNothingOnFailure) {
  struct Case {
    const char* name;
    std::optional<Config> config;
    const Error* error;  // null: succeeds
  };
  // The rows pin down which check wins. Port 0 fails even when chain monitoring alone would be
  // enough, as long as Prometheus is enabled. With Prometheus disabled the same port 0 is not
  // looked at, and chain monitoring decides.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, &kErrConfigNil},
      {"nothing enabled", Config{}, &kErrNoMetricsTypes},
      {"prometheus disabled", Config{false, PrometheusConfig{9100, false}}, &kErrNoMetricsTypes},
      {"port zero", Config{false, PrometheusConfig{0, true}}, &kErrPortZero},
      {"port zero with chain monitoring", Config{true, PrometheusConfig{0, true}}, &kErrPortZero},
      {"chain monitoring only", Config{true, std::nullopt}, nullptr},
      {"chain monitoring, prometheus disabled, port zero", Config{true, PrometheusConfig{0, false}},
       nullptr},
      {"prometheus only", Config{false, PrometheusConfig{9100, true}}, nullptr},
      {"both", Both(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row that succeeded leaves the metrics configured, and the next Configure would then fail
    // with kErrAlreadyConfigured instead of the error under test.
    ResetForTesting();
    const Status st = Configure(c.config);
    if (c.error != nullptr) {
      ASSERT_FALSE(st.has_value());
      // Checks identity and text separately: Is finds the sentinel, and the equal text shows that
      // nothing was wrapped around it.
      EXPECT_TRUE(st.error().Is(*c.error));
      EXPECT_EQ(st.error().Text(), c.error->Text());
      EXPECT_FALSE(IsConfigured());
    } else {
      EXPECT_TRUE(st.has_value());
      EXPECT_TRUE(IsConfigured());
    }
  }
  EXPECT_EQ(kErrConfigNil.Text(), "config cannot be nil");
  EXPECT_EQ(kErrNoMetricsTypes.Text(), "no metrics types enabled");
  EXPECT_EQ(kErrPortZero.Text(), "port cannot be zero when prometheus is enabled");
}

TEST_F(MetricsTest, SecondConfigureIsRefused) {
  ASSERT_TRUE(Configure(Both()));
  const Status st = Configure(Config{true, std::nullopt});
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kErrAlreadyConfigured));
  // The refused configuration had no Prometheus section, so a flag that is still true shows that
  // the first one stayed in force.
  EXPECT_TRUE(detail::MetricsInstance().Current()->prom.enabled);
}

TEST_F(MetricsTest, NothingIsCountedBeforeConfigure) {
  RecordUDPMetrics(kPrefixFromRS, kDirectionRx, "DHS", "0.0.0.0:1", "MD0C_PD0C", "success");
  EXPECT_FALSE(HasRateTitled("FromRS_DHS"));
  EXPECT_THAT(ExpositionText(), Not(HasSubstr("udp_receive_count")));
  WaitGroup wg;
  // Having nothing to serve is not an error: the result is a success that holds a null server, and
  // the wait group gains no entry to wait for.
  EXPECT_EQ(ServeMetrics(wg).value(), nullptr);
  EXPECT_EQ(wg.Count(), 0);
}

TEST_F(MetricsTest, RecordUDPMetricsFeedsBothBackEnds) {
  ASSERT_TRUE(Configure(Both()));
  RecordUDPMetrics(kPrefixFromRS, kDirectionRx, "DHS", "0.0.0.0:17224", "MD0C_PD0C", "success");
  // The same labels again must raise the existing series to 2 and not open a second one.
  RecordUDPMetrics(kPrefixFromRS, kDirectionRx, "DHS", "0.0.0.0:17224", "MD0C_PD0C", "success");
  RecordUDPMetrics(kPrefixToRS, kDirectionTx, "DHS", "10.0.0.5:50000", "MD03-0A", "error");

  // The title joins prefix and device; the subtitle joins frame name, direction and result, here
  // "MD0C_PD0C", "rx" and "success". The address appears only in the Prometheus labels.
  EXPECT_EQ(RateValue("FromRS_DHS", "MD0C_PD0C_rx_success"), 2);
  EXPECT_EQ(RateValue("ToRS_DHS", "MD03-0A_tx_error"), 1);
  const std::string text = ExpositionText();
  EXPECT_THAT(text, HasSubstr("# HELP udp_receive_count The total number of udp frames received "
                              "from a specific source.\n# TYPE udp_receive_count counter\n"
                              "udp_receive_count{address=\"0.0.0.0:17224\",device=\"DHS\","
                              "frame_name=\"MD0C_PD0C\",result=\"success\"} 2\n"));
  EXPECT_THAT(text, HasSubstr("# HELP udp_send_count The total number of udp frames sent from a "
                              "specific source.\n# TYPE udp_send_count counter\n"
                              "udp_send_count{address=\"10.0.0.5:50000\",device=\"DHS\","
                              "frame_name=\"MD03-0A\",result=\"error\"} 1\n"));
}

TEST_F(MetricsTest, UDPCounterCountsAsRecordUDPMetricsUnderEachConfiguration) {
  // The counters are built before Configure on purpose: a UDPCounter may outlive or predate a
  // configuration and has to find the current one when it records.
  UDPCounter received(kPrefixFromRS, kDirectionRx, "DHS", "0.0.0.0:17224", "MD0C_PD0C", "success");
  UDPCounter sent(kPrefixToRS, kDirectionTx, "DHS", "10.0.0.5:50000", "MD03-0A", "error");
  UDPCounter other(kPrefixFromRS, "up", "DHS", "a", "F", "success");
  received.Record();  // before Configure: nothing
  EXPECT_FALSE(HasRateTitled("FromRS_DHS"));

  ASSERT_TRUE(Configure(Both()));
  for (int i = 0; i < 3; ++i) received.Record();
  sent.Record();
  other.Record();
  EXPECT_EQ(RateValue("FromRS_DHS", "MD0C_PD0C_rx_success"), 3);
  EXPECT_EQ(RateValue("ToRS_DHS", "MD03-0A_tx_error"), 1);
  // A direction other than rx and tx still makes a chain-monitoring rate, with the direction text
  // used as it is.
  EXPECT_EQ(RateValue("FromRS_DHS", "F_up_success"), 1);
  std::string text = ExpositionText();
  EXPECT_THAT(text, HasSubstr("udp_receive_count{address=\"0.0.0.0:17224\",device=\"DHS\","
                              "frame_name=\"MD0C_PD0C\",result=\"success\"} 3\n"));
  EXPECT_THAT(text, HasSubstr("udp_send_count{address=\"10.0.0.5:50000\",device=\"DHS\","
                              "frame_name=\"MD03-0A\",result=\"error\"} 1\n"));

  // A counter follows a new configuration: here chain monitoring only.
  ResetForTesting();
  chainmonitoring::ResetForTesting();
  ASSERT_TRUE(Configure(Config{true, std::nullopt}));
  // The moved-to counter must carry the labels along and must not keep using a series of the
  // configuration that was reset.
  UDPCounter moved = std::move(received);
  moved.Record();
  // 1 and not 4: the reset emptied the store, so the three earlier records are gone.
  EXPECT_EQ(RateValue("FromRS_DHS", "MD0C_PD0C_rx_success"), 1);
  EXPECT_THAT(ExpositionText(), Not(HasSubstr("udp_receive_count")));
}

TEST_F(MetricsTest, UDPCounterCountsExactlyFromManyThreads) {
  // Created before Configure, so the threads' first records compete to attach the one shared
  // counter to the new configuration.
  UDPCounter counter(kPrefixFromRS, kDirectionRx, "DHS", "a", "F", "success");
  ASSERT_TRUE(Configure(Both()));
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) counter.Record();
    });
  }
  // Joining first makes the counts final, and it keeps the captured references valid for as long
  // as the threads run.
  for (auto& t : threads) t.join();
  // 4 threads with 2000 rounds each give 8000 in both back ends; a lost update would show as a
  // smaller number.
  EXPECT_EQ(RateValue("FromRS_DHS", "F_rx_success"), kThreads * kRounds);
  EXPECT_THAT(ExpositionText(), HasSubstr("udp_receive_count{address=\"a\",device=\"DHS\","
                                          "frame_name=\"F\",result=\"success\"} 8000\n"));
}

TEST_F(MetricsTest, OtherDirectionsAreCountedOnlyInChainMonitoring) {
  ASSERT_TRUE(Configure(Both()));
  RecordUDPMetrics(kPrefixFromRS, "up", "DHS", "a", "F", "success");
  // "rxx" begins with "rx", so a comparison by prefix would wrongly count it as received.
  RecordUDPMetrics(kPrefixFromRS, "rxx", "DHS", "a", "F", "success");
  EXPECT_EQ(RateValue("FromRS_DHS", "F_up_success"), 1);
  EXPECT_EQ(RateValue("FromRS_DHS", "F_rxx_success"), 1);
  EXPECT_THAT(ExpositionText(), Not(HasSubstr("udp_")));
}

TEST_F(MetricsTest, RefusedChainMonitoringNamesLeavePrometheusCounting) {
  ASSERT_TRUE(Configure(Both()));
  // Chain monitoring refuses a title with spaces, while a Prometheus label value may hold any
  // text. The refusal in one back end must not stop the count in the other.
  RecordUDPMetrics(kPrefixFromRS, kDirectionRx, "D H S", "a", "F", "success");
  EXPECT_FALSE(HasRateTitled("FromRS_D H S"));
  EXPECT_THAT(ExpositionText(), HasSubstr("udp_receive_count{address=\"a\",device=\"D H S\","
                                          "frame_name=\"F\",result=\"success\"} 1\n"));
}

TEST_F(MetricsTest, EachBackEndCountsOnlyWhenEnabled) {
  ASSERT_TRUE(Configure(Config{true, std::nullopt}));
  RecordUDPMetrics(kPrefixFromRS, kDirectionRx, "DHS", "a", "F", "success");
  EXPECT_EQ(RateValue("FromRS_DHS", "F_rx_success"), 1);
  EXPECT_THAT(ExpositionText(), Not(HasSubstr("udp_receive_count")));
  // No collectors were registered: their names are still free.
  prometheus::Registry probe;
  // Registering succeeds only while the name is free, which makes it a probe for collectors that
  // feed no series and so are invisible in the exposition.
  EXPECT_TRUE(detail::Registry::Default().Register({"udp_receive_count"}, probe).has_value());
  // The default registry outlives this test, so the name has to be given back. Otherwise the
  // Configure with Prometheus enabled further down would meet a taken name.
  detail::Registry::Default().Unregister(probe);

  ResetForTesting();
  chainmonitoring::ResetForTesting();
  ASSERT_TRUE(Configure(Config{false, PrometheusConfig{9100, true}}));
  RecordUDPMetrics(kPrefixFromRS, kDirectionRx, "DHS", "a", "F", "success");
  EXPECT_FALSE(HasRateTitled("FromRS_DHS"));
  EXPECT_THAT(ExpositionText(), HasSubstr("udp_receive_count{"));
}

TEST_F(MetricsTest, CollectorsAreRegisteredButInvisibleUntilFed) {
  ASSERT_TRUE(Configure(Both()));
  const std::string text = ExpositionText();
  for (const char* name :
       {"amqp_messages_total", "amqp_duration_time_seconds", "http_requests_total",
        "http_response_time_seconds", "http_send_count", "http_send_time_seconds", "udp_send_count",
        "udp_receive_count", "trainmode"}) {
    EXPECT_THAT(text, Not(HasSubstr(name)));
    // An unfed family writes no lines, so its presence is shown by trying to take its name and
    // being refused.
    auto taken = CounterVec::New(name, "h", {});
    ASSERT_FALSE(taken.has_value()) << name;
    EXPECT_THAT(taken.error().Text(), HasSubstr("duplicate metrics collector registration"));
  }
  // The process series need no feeding, which also shows that the text was not simply empty.
  EXPECT_THAT(text, HasSubstr("process_cpu_seconds_total"));
}

TEST_F(MetricsTest, CollectorsHaveTheirHelpAndLabelOrder) {
  ASSERT_TRUE(Configure(Both()));
  // Reaches the collectors directly, so that each can be fed with chosen label values. The
  // reference is valid only while this configuration stands.
  detail::PrometheusCollectors& prom = *detail::MetricsInstance().Current()->prom.collectors;
  // Values go in the order in which the labels were declared: topic, message_type, result,
  // direction. The exposition sorts labels by name, so direction="d" comes first in the text
  // below.
  prom.amqp_message_count.With({"t", "m", "r", "d"})->Increment();
  prom.amqp_message_duration.With({"t", "m", "r", "d"})->Observe(1);
  // The declared order here is path, method, request_source, status.
  prom.http_request_count.With({"p", "m", "s", "200"})->Increment();
  prom.http_request_duration.With({"p", "m", "s", "200"})->Observe(1);
  prom.train_mode.With({"src", "mode"})->Set(1);
  const std::string text = ExpositionText();
  EXPECT_THAT(text, HasSubstr("# HELP amqp_messages_total The total number of AMQP messages.\n"
                              "# TYPE amqp_messages_total counter\n"
                              "amqp_messages_total{direction=\"d\",message_type=\"m\","
                              "result=\"r\",topic=\"t\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("# HELP amqp_duration_time_seconds Duration of AMQP message "
                              "processing and sending.\n# TYPE amqp_duration_time_seconds "
                              "histogram\n"));
  EXPECT_THAT(text, HasSubstr("# HELP http_requests_total The total number of HTTP requests.\n"
                              "# TYPE http_requests_total counter\nhttp_requests_total{"
                              "method=\"m\",path=\"p\",request_source=\"s\",status=\"200\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("# HELP http_response_time_seconds Duration of HTTP requests.\n"));
  EXPECT_THAT(text, HasSubstr("# HELP trainmode Operational mode of the train.\n"
                              "# TYPE trainmode gauge\n"
                              "trainmode{source=\"src\",trainmode=\"mode\"} 1\n"));
}

TEST_F(MetricsTest, HTTPSendPathsAreSanitisedForChainMonitoringOnly) {
  ASSERT_TRUE(Configure(Both()));
  struct Case {
    std::string path;
    std::string subtitle;  // empty: not counted in chain monitoring
  };
  // Outer slashes vanish and a run of slashes inside becomes one underscore, so "//a//b//" gives
  // "a_b". Space and tab each become an underscore, and the slash with the two-byte letter after
  // it leaves a single one before "_PUT_204". Dots, hyphens and underscores stay. "/" leaves
  // nothing of the path but is still counted; the empty path is not.
  const std::vector<Case> cases = {
      {"/api/status/", "api_status_PUT_204"},
      {"/", "_PUT_204"},
      {"//a//b//", "a_b_PUT_204"},
      {"/a b\tc/\xc3\xbc", "a_b_c__PUT_204"},
      {"/v1.2/x-y_z", "v1.2_x-y_z_PUT_204"},
      {"", ""},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    // Start and end are the same instant, so the duration is 0 and only the counts matter.
    detail::MetricsInstance().RecordHTTPSendRequest(kPrefixToKavu, c.path, "h:1", "PUT", "204",
                                                    start, start);
    if (!c.subtitle.empty()) {
      EXPECT_EQ(RateValue("ToKAVU_HTTP", c.subtitle), 1) << c.path;
    }
  }
  int rates = 0;
  (void)chainmonitoring::StoreInstance().ForEachMetric(
      [&](std::string_view, const chainmonitoring::Identifiable&) -> Status {
        ++rates;
        return {};
      });
  // Six paths were recorded. Counting the whole store also catches a rate under an unexpected
  // name, which the lookups by subtitle would miss.
  EXPECT_EQ(rates, 5);  // the empty path added none
  const std::string text = ExpositionText();
  // Prometheus gets each path unchanged, the empty one included.
  EXPECT_THAT(text, HasSubstr("http_send_count{host=\"h:1\",method=\"PUT\",path=\"\","
                              "status=\"204\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("http_send_count{host=\"h:1\",method=\"PUT\",path=\"//a//b//\","
                              "status=\"204\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("http_send_time_seconds_count{host=\"h:1\",method=\"PUT\","
                              "path=\"/api/status/\",status=\"204\"} 1\n"));
}

TEST_F(MetricsTest, MetricsRouterServesTheExpositionForEveryMethod) {
  ASSERT_TRUE(Configure(Both()));
  RecordUDPMetrics(kPrefixFromRS, kDirectionRx, "DHS", "a", "F", "success");
  const http::Router router = MetricsRouter();
  for (const char* method : {"GET", "POST", "DELETE"}) {
    http::Request req = http::Request::Make(method, "/metrics");
    const http::Response res = router.Serve(req);
    EXPECT_EQ(res.status, 200) << method;
    EXPECT_EQ(res.headers.Get("Content-Type"), kExpositionContentType);
    EXPECT_THAT(res.body, HasSubstr("udp_receive_count{"));
  }
  // The route must match the whole path and not merely its beginning.
  http::Request other = http::Request::Make("GET", "/metricsx");
  EXPECT_EQ(router.Serve(other).status, 404);
}

TEST_F(MetricsTest, ServeMetricsListensOnTheConfiguredPortUntilShutdown) {
  const int port = FreePort();
  ASSERT_TRUE(Configure(Both(port)));
  RecordUDPMetrics(kPrefixFromRS, kDirectionRx, "DHS", "a", "F", "success");
  // Kept apart from wg_, so that the wait below covers the server alone and not the work Configure
  // may have started.
  WaitGroup server_wg;
  auto served = ServeMetrics(server_wg);
  ASSERT_TRUE(served) << served.error().Text();
  auto& server = *served;
  ASSERT_NE(server, nullptr);
  // The running server is entered in the caller's wait group, which is how the caller can wait for
  // its end.
  EXPECT_GT(server_wg.Count(), 0);

  auto client = http::Client::Create(5s);
  ASSERT_TRUE(client.has_value());
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto res = (*client)->Do({.method = "GET", .url = base + "/metrics"});
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->headers.Get("Content-Type"), kExpositionContentType);
  EXPECT_THAT(res->body, HasSubstr("udp_receive_count{address=\"a\""));
  auto missing = (*client)->Do({.method = "GET", .url = base + "/"});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);

  // Shutdown has to come first: Wait returns only when the server's entries are gone, and nothing
  // else here ends them.
  server->Shutdown();
  server_wg.Wait();
  // The same client asks again, so neither a new connection nor one kept from the earlier requests
  // may still be answered.
  EXPECT_FALSE((*client)->Do({.method = "GET", .url = base + "/metrics"}).has_value());
}

TEST_F(MetricsTest, ServeMetricsStartsNothingWithoutAnEnabledPrometheus) {
  // Chain monitoring makes the configuration valid, so the null server below comes from the
  // disabled section and not from a failed Configure.
  ASSERT_TRUE(Configure(Config{true, PrometheusConfig{9100, false}}));
  WaitGroup wg;
  auto server = ServeMetrics(wg);
  EXPECT_EQ(wg.Count(), 0);
  // The result must hold a value before it is dereferenced; that value is the null pointer.
  ASSERT_TRUE(server);
  EXPECT_EQ(*server, nullptr);
}

TEST_F(MetricsTest, CounterVecOfAnotherSubsystemIsExposed) {
  // No Configure comes before this: a CounterVec is exposed without one.
  auto datagrams = CounterVec::New("datagram_total", "The total number of UDP datagrams.",
                                   {"device", "datagram", "direction", "result"});
  ASSERT_TRUE(datagrams.has_value());
  datagrams->Inc({"DHS", "unknown", "rx", "nok"});
  // Two values for four labels name no series, so the call changes nothing.
  datagrams->Inc({"DHS", "too few"});  // ignored
  EXPECT_EQ(datagrams->Value({"DHS", "unknown", "rx", "nok"}), 1);
  // Reading a series that was never counted gives 0 and no error.
  EXPECT_EQ(datagrams->Value({"DHS", "md0c", "rx", "ok"}), 0);
  EXPECT_THAT(ExpositionText(),
              HasSubstr("# TYPE datagram_total counter\ndatagram_total{datagram=\"unknown\","
                        "device=\"DHS\",direction=\"rx\",result=\"nok\"} 1\n"));
  // A taken name and a malformed one both come back as errors, so a caller has to check the result
  // before use.
  EXPECT_FALSE(CounterVec::New("datagram_total", "again", {}).has_value());
  EXPECT_FALSE(CounterVec::New("bad name", "h", {}).has_value());
}

}  // namespace
}  // namespace korvane::metrics
