/*
 * Tests how the service configuration is read from YAML, overridden by environment variables and
 * validated. Load passes YAML text and a chosen set of variables through the same loader that the
 * example-file test uses on a real file. The ServiceValidate suite starts from one valid Config,
 * applies the change of a single case and compares the exact error text. The remaining tests
 * follow single keys, such as TLS, outbox and reception settings, from their source to the value
 * the service gets.
 */
#include "app/service_config.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <functional>

#include "config/config.hpp"

namespace korvane::app {
namespace {

using namespace std::chrono_literals;

// The file k.yml exists only in the memory file system. The environment is an argument and empty
// by default, so a test spells out each variable it relies on.
Result<Config> Load(const std::string& yaml, config::Environment env = {}) {
  return config::LoadMultiple<Config>("korvane", config::MemoryFileSystem({{"k.yml", yaml}}),
                                      {"k.yml"}, config::EnvMapping{}, std::move(env));
}

// Ties the shipped example to the code: whoever changes a value in that file that is compared here
// must change this test too.
TEST(ServiceConfig, ExampleFileSetsEverySection) {
  auto cfg = config::LoadMultiple<Config>("korvane", {}, {KORVANE_EXAMPLE_CONFIG},
                                          config::EnvMapping{}, config::Environment{});
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->logging.stdout_level, "info");
  ASSERT_EQ(cfg->logging.log_files.size(), 1u);
  EXPECT_EQ(cfg->logging.log_files[0].size_limit, 5);
  EXPECT_EQ(cfg->service.port, 8080);
  ASSERT_TRUE(cfg->chain_monitoring.has_value());
  EXPECT_EQ(cfg->chain_monitoring->flush_interval, 5s);
  EXPECT_EQ(cfg->chain_monitoring->aggregation_interval, 1min);
  ASSERT_TRUE(cfg->metrics.has_value());
  ASSERT_TRUE(cfg->metrics->prometheus.has_value());
  EXPECT_TRUE(cfg->metrics->prometheus->enabled);
  EXPECT_EQ(cfg->dhs.address, "127.0.0.1");
  EXPECT_EQ(cfg->dhs.timeout_in_seconds, 10);
  EXPECT_EQ(cfg->dhs.request_interval_in_seconds, 5);
  EXPECT_FALSE(cfg->out_endpoint.empty());
  // Only presence is checked, so the example may use other ports as long as Validate accepts them
  // below.
  EXPECT_NE(cfg->dhs_trdp.port, 0);
  EXPECT_NE(cfg->coce.port, 0);
  // The example must suit both versions at once: kV1 demands coce.port and kV2 demands
  // dhs_trdp.port, so neither may be dropped from the file.
  EXPECT_TRUE(Validate(*cfg, DHSStatusVersion::kV1).has_value());
  EXPECT_TRUE(Validate(*cfg, DHSStatusVersion::kV2).has_value());
}

// Two kinds of absence are told apart: a plain value that is not in the file reads as zero or
// empty, while an optional section has no value at all. Loading accepts the zero periods here;
// rejecting them is left to Validate.
TEST(ServiceConfig, MinimalFileLeavesTheRestZeroAndSectionsAbsent) {
  auto cfg = Load("service:\n  port: 8080\ncoce:\n  port: 17224\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->out_endpoint, "");
  EXPECT_EQ(cfg->dhs.timeout_in_seconds, 0);
  EXPECT_EQ(cfg->dhs.request_interval_in_seconds, 0);
  EXPECT_FALSE(cfg->chain_monitoring.has_value());
  EXPECT_FALSE(cfg->metrics.has_value());
  EXPECT_FALSE(cfg->out_tls.has_value());
  // Without an out_tls section the check succeeds and has no client certificate whose expiry it
  // could give.
  auto tls = CheckTLS(*cfg);
  ASSERT_TRUE(tls.has_value()) << tls.error().Text();
  EXPECT_FALSE(tls->client_certificate_expiry.has_value());
}

// Leaving out the verify key must keep certificate verification on; only an explicit false turns
// it off. The value is checked both in the section and in the options built from it, because a
// default lost between the two would go unnoticed.
TEST(ServiceConfig, TLSSectionKeepsVerificationOnUnlessTurnedOff) {
  auto partial = Load("out_tls:\n  ca_file: /etc/kavu/ca.pem\n");
  ASSERT_TRUE(partial.has_value()) << partial.error().Text();
  ASSERT_TRUE(partial->out_tls.has_value());
  EXPECT_EQ(partial->out_tls->ca_file, "/etc/kavu/ca.pem");
  EXPECT_TRUE(partial->out_tls->verify);
  EXPECT_TRUE(partial->out_tls->Options().verify);

  // Double underscores separate the levels of a key, so KORVANE__OUT_TLS__CA_FILE addresses
  // out_tls.ca_file. It replaces /a with /b, while the other three keys keep their values from the
  // file.
  auto full = Load("out_tls:\n  ca_file: /a\n  cert_file: /c\n  key_file: /k\n  verify: false\n",
                   {{"KORVANE__OUT_TLS__CA_FILE", "/b"}});
  ASSERT_TRUE(full.has_value()) << full.error().Text();
  const http::TLSOptions options = full->out_tls->Options();
  EXPECT_EQ(options.ca_file, "/b");
  EXPECT_EQ(options.cert_file, "/c");
  EXPECT_EQ(options.key_file, "/k");
  EXPECT_FALSE(options.verify);
  // The files are read by the check, which names the key of the first that fails.
  auto checked = CheckTLS(*full);
  // This relies on the test machine having no file /b. The key, the path and the system's reason
  // must all appear in the text.
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().Text(),
            "out_tls.ca_file \"/b\": cannot be read: No such file or directory");
}

// The first log file omits both keys and gets empty optionals; the second writes them and gets ""
// and 0. Code that reads these fields must therefore ask whether a value is there before it treats
// zero or an empty text as the setting.
TEST(ServiceConfig, LevelFilterAndSizeLimitAbsenceDiffersFromEmptyAndZero) {
  auto cfg = Load(
      "logging:\n  log_files:\n"
      "    - filename: a.log\n"
      "    - filename: b.log\n      level_filter: \"\"\n      size_limit_in_mb: 0\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  const auto& files = cfg->logging.log_files;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_FALSE(files[0].level_filter.has_value());
  EXPECT_FALSE(files[0].size_limit.has_value());
  // An empty optional never equals a plain value, so these two comparisons also prove that the
  // keys were seen.
  EXPECT_EQ(files[1].level_filter, "");
  EXPECT_EQ(files[1].size_limit, 0);
}

TEST(ServiceConfig, EnvironmentOverridesAndFailsOnBadValues) {
  // Two variables replace values from the file: 8080 becomes 9000 and 1 becomes 17225. The third
  // sets a key in a section that the file does not have.
  auto cfg = Load("service:\n  port: 8080\ndhs_trdp:\n  port: 1\n",
                  {{"KORVANE__SERVICE__PORT", "9000"},
                   {"KORVANE__DHS_TRDP__PORT", "17225"},
                   {"KORVANE__CHAINMONITORING__FLUSH_INTERVAL", "1m30s"}});
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->service.port, 9000);
  EXPECT_EQ(cfg->dhs_trdp.port, 17225);
  // The variable alone is enough to bring the section into being. Its text 1m30s adds up to 60 +
  // 30 = 90 seconds.
  ASSERT_TRUE(cfg->chain_monitoring.has_value());
  EXPECT_EQ(cfg->chain_monitoring->flush_interval, 90s);

  // A value that is not a number fails the whole load instead of falling back to the 8080 from the
  // file.
  EXPECT_FALSE(Load("service:\n  port: 8080\n", {{"KORVANE__SERVICE__PORT", "abc"}}).has_value());
  // A plain text cannot stand in for a whole section, so this fails as well.
  EXPECT_FALSE(Load("dhs:\n  port: 1\n", {{"KORVANE__DHS", "x"}}).has_value());
}

TEST(ServiceConfig, ListenAddressesFromFileAndEnvironment) {
  const std::string yaml =
      "service:\n  port: 8080\n  address: 127.0.0.1\n"
      "metrics:\n  prometheus:\n    enabled: true\n    port: 9464\n    address: \"::1\"\n";
  auto cfg = Load(yaml);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->service.address, "127.0.0.1");
  ASSERT_TRUE(cfg->metrics && cfg->metrics->prometheus);
  EXPECT_EQ(cfg->metrics->prometheus->address, "::1");

  // A variable set to an empty text still counts as set: it replaces "::1" from the file with "",
  // which differs from leaving the variable out.
  cfg = Load(yaml, {{"KORVANE__SERVICE__ADDRESS", "10.0.0.5"},
                    {"KORVANE__METRICS__PROMETHEUS__ADDRESS", ""}});
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->service.address, "10.0.0.5");
  EXPECT_EQ(cfg->metrics->prometheus->address, "");
}

// One row of the validation table. The change is applied to a configuration that passes under both
// versions, so an expected error can come only from that change.
struct ValidateCase {
  const char* name;
  DHSStatusVersion version;
  std::function<void(Config&)> change;  // applied to a valid configuration
  const char* error;                    // nullptr: valid
};

// ctest lists each case by its name, not by a dump of its bytes.
void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

class ServiceValidate : public ::testing::TestWithParam<ValidateCase> {};

// The expected text is compared whole, so rewording a message in Validate means changing its row
// here.
TEST_P(ServiceValidate, FirstFindingWins) {
  const auto& c = GetParam();
  Config cfg;
  cfg.service.port = 8080;
  cfg.coce.port = 17224;
  // The ports of both generations are set, so the same start value serves kV1 and kV2 rows.
  cfg.dhs_trdp.port = 17225;
  cfg.dhs.port = 17226;
  cfg.dhs.timeout_in_seconds = 10;
  cfg.dhs.request_interval_in_seconds = 5;
  // Metrics and Prometheus are both present and enabled, because many rows dereference them
  // without a check. Removing either here would make those rows undefined behaviour.
  cfg.metrics = metrics::Config{.chain_monitoring = true,
                                .prometheus = metrics::PrometheusConfig{9100, true}};
  c.change(cfg);
  auto result = Validate(cfg, c.version);
  // A null error means that the configuration must pass; the result's error is read only in the
  // branch or message where it exists.
  if (c.error == nullptr) {
    EXPECT_TRUE(result.has_value()) << result.error().Text();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Text(), c.error);
  }
}

constexpr auto kV1 = DHSStatusVersion::kV1;
constexpr auto kV2 = DHSStatusVersion::kV2;

// Some numbers are picked to catch narrowing. Port 4295008328 is 2^32 + 41032, so cut to 32 or 16
// bits it would pass as port 41032. A timeout of 18446744074 s is just over 2^64 ns and would wrap
// to about 0.29 s. Zero and negative ports differ: coce.port 0 is reported as required, -1 as out
// of range, while dhs.port 0 is accepted on kV1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceValidate,
    ::testing::Values(
        ValidateCase{"V1Valid", kV1, [](Config&) {}, nullptr},
        ValidateCase{"V2IgnoresFirstGenerationKeys", kV2,
                     [](Config& c) {
                       // On kV1 this zero gives "coce udp port required"; kV2 must not look at it.
                       c.coce.port = 0;
                       // A default section has a timeout and an interval of 0, which kV1 rejects,
                       // as the TimeoutZero row shows for the timeout.
                       c.dhs = {};
                     },
                     nullptr},
        ValidateCase{"V1IgnoresTrdpPort", kV1, [](Config& c) { c.dhs_trdp.port = 70000; }, nullptr},
        ValidateCase{"PortsAtTheEdges", kV1,
                     [](Config& c) {
                       // Both ends of the range 1 to 65535 are allowed; the TrdpPortTooLarge row
                       // tries 65536, the first value above it.
                       c.service.port = 65535;
                       c.coce.port = 1;
                       c.dhs.port = 65535;
                       c.metrics->prometheus->port = 1;
                     },
                     nullptr},
        ValidateCase{"PeriodsOfOneDay", kV1,
                     [](Config& c) {
                       // One day, 86400 s, is the largest period accepted; IntervalBeyondADay
                       // shows that 86401 is refused.
                       c.dhs.timeout_in_seconds = 86400;
                       c.dhs.request_interval_in_seconds = 86400;
                     },
                     nullptr},
        ValidateCase{"DisabledPrometheusPortIsNotUsed", kV1,
                     [](Config& c) { *c.metrics->prometheus = {.port = -1, .enabled = false}; },
                     nullptr},
        ValidateCase{"ListenAddresses", kV1,
                     [](Config& c) {
                       c.service.address = "127.0.0.1";
                       // An IPv6 address may stand in brackets, but a port after an address is
                       // refused, as ServiceAddressWithPort shows.
                       c.metrics->prometheus->address = "[::1]";
                     },
                     nullptr},
        ValidateCase{"ListenHostNames", kV1,
                     [](Config& c) {
                       c.service.address = "localhost";
                       // Hyphens, digits and the closing dot of a fully qualified name are all
                       // accepted in a host name.
                       c.metrics->prometheus->address = "unit-7.train.example.";
                     },
                     nullptr},
        ValidateCase{"ServiceAddressWithPort", kV1,
                     [](Config& c) { c.service.address = "127.0.0.1:8080"; },
                     "service.address must be empty, an IP address or a host name, got "
                     "\"127.0.0.1:8080\""},
        ValidateCase{"PrometheusAddressAsUrl", kV2,
                     [](Config& c) { c.metrics->prometheus->address = "http://0.0.0.0"; },
                     "metrics.prometheus.address must be empty, an IP address or a host name, "
                     "got \"http://0.0.0.0\""},
        ValidateCase{"DisabledPrometheusAddressIsNotUsed", kV1,
                     [](Config& c) {
                       // Turning the endpoint off is what makes the bad address below acceptable;
                       // while it is on, PrometheusAddressAsUrl shows such a value being refused.
                       c.metrics->prometheus->enabled = false;
                       c.metrics->prometheus->address = "not an address";
                     },
                     nullptr},
        ValidateCase{"PrometheusPortZeroIsTheMetricsLibrarysFinding", kV1,
                     [](Config& c) { c.metrics->prometheus->port = 0; }, nullptr},
        ValidateCase{"ServicePortZero", kV2, [](Config& c) { c.service.port = 0; },
                     "service port required"},
        ValidateCase{"ServicePortNegative", kV1, [](Config& c) { c.service.port = -1; },
                     "service port required"},
        ValidateCase{"CoceMissingEvenWithTrdp", kV1, [](Config& c) { c.coce.port = 0; },
                     "coce udp port required"},
        ValidateCase{"TrdpMissing", kV2, [](Config& c) { c.dhs_trdp.port = 0; },
                     "dhs tdrp udp port required"},
        ValidateCase{"ServicePortBeyond16Bits", kV1, [](Config& c) { c.service.port = 4295008328; },
                     "service.port must be between 1 and 65535, got 4295008328"},
        ValidateCase{"CocePortNegative", kV1, [](Config& c) { c.coce.port = -1; },
                     "coce.port must be between 1 and 65535, got -1"},
        ValidateCase{"TrdpPortTooLarge", kV2, [](Config& c) { c.dhs_trdp.port = 65536; },
                     "dhs_trdp.port must be between 1 and 65535, got 65536"},
        ValidateCase{"DhsPortUnsetOnV1", kV1, [](Config& c) { c.dhs.port = 0; }, nullptr},
        ValidateCase{"DhsPortNegativeOnV1", kV1, [](Config& c) { c.dhs.port = -17226; },
                     "dhs.port must be between 1 and 65535, got -17226"},
        ValidateCase{"PrometheusPortTooLarge", kV2,
                     [](Config& c) { c.metrics->prometheus->port = 100000; },
                     "metrics.prometheus.port must be between 1 and 65535, got 100000"},
        ValidateCase{"TimeoutZero", kV1, [](Config& c) { c.dhs.timeout_in_seconds = 0; },
                     "dhs.timeout_in_seconds must be greater than zero, got 0"},
        ValidateCase{"IntervalNegative", kV1,
                     [](Config& c) { c.dhs.request_interval_in_seconds = -2; },
                     "dhs.request_interval_in_seconds must be greater than zero, got -2"},
        ValidateCase{"TimeoutWhoseNanosecondsOverflow", kV1,
                     [](Config& c) { c.dhs.timeout_in_seconds = 18446744074; },
                     "dhs.timeout_in_seconds must be at most 86400, got 18446744074"},
        ValidateCase{"IntervalBeyondADay", kV1,
                     [](Config& c) { c.dhs.request_interval_in_seconds = 86401; },
                     "dhs.request_interval_in_seconds must be at most 86400, got 86401"},
        ValidateCase{"OutboxAbsoluteWithTheSmallestCap", kV1,
                     [](Config& c) {
                       // The rows from here on judge a directory with its dots resolved:
                       // "/proc/.." counts as the root, and "/sys/../dev/shm/outbox/" as lying
                       // under /dev. Whole path components are compared, so /devices/outbox is not
                       // taken for /dev. The length limit counts the leading slash: 1 + 4096 =
                       // 4097 bytes.
                       c.outbox.directory = "/var/lib/korvane/outbox";
                       // 65536 bytes, or 64 KiB, is the lowest cap allowed.
                       c.outbox.max_bytes = 65536;
                     },
                     nullptr},
        ValidateCase{"OutboxRelativeDirectory", kV2,
                     [](Config& c) { c.outbox.directory = "var/lib/korvane/outbox"; },
                     "outbox.directory must be an absolute path, got \"var/lib/korvane/outbox\""},
        ValidateCase{"OutboxCapBelow64KiB", kV1,
                     [](Config& c) {
                       c.outbox.directory = "/var/lib/korvane/outbox";
                       // One byte below the limit. The OutboxCapNegative row sets no directory and
                       // still fails, so the cap is checked even while the outbox is off.
                       c.outbox.max_bytes = 65535;
                     },
                     "outbox.max_bytes must be at least 65536, got 65535"},
        ValidateCase{"OutboxCapNegative", kV2, [](Config& c) { c.outbox.max_bytes = -1; },
                     "outbox.max_bytes must be at least 65536, got -1"},
        ValidateCase{"OutboxInTheRoot", kV1, [](Config& c) { c.outbox.directory = "/"; },
                     "outbox.directory must not be the root, got \"/\""},
        ValidateCase{"OutboxInTheRootSpelledOtherwise", kV1,
                     [](Config& c) { c.outbox.directory = "/proc/.."; },
                     "outbox.directory must not be the root, got \"/proc/..\" (which is /)"},
        ValidateCase{"OutboxUnderProc", kV2,
                     [](Config& c) { c.outbox.directory = "/proc/korvane"; },
                     "outbox.directory must not be under /proc, got \"/proc/korvane\""},
        ValidateCase{"OutboxUnderSys", kV1, [](Config& c) { c.outbox.directory = "/sys"; },
                     "outbox.directory must not be under /sys, got \"/sys\""},
        ValidateCase{"OutboxUnderDevThroughDots", kV1,
                     [](Config& c) { c.outbox.directory = "/sys/../dev/shm/outbox/"; },
                     "outbox.directory must not be under /dev, got \"/sys/../dev/shm/outbox/\" "
                     "(which is /dev/shm/outbox)"},
        ValidateCase{"OutboxBeyondPathMax", kV1,
                     [](Config& c) { c.outbox.directory = "/" + std::string(4096, 'o'); },
                     "outbox.directory must be shorter than 4096 bytes, got 4097 bytes"},
        ValidateCase{"OutboxNamedLikeASystemDirectory", kV1,
                     [](Config& c) { c.outbox.directory = "/devices/outbox"; }, nullptr},
        ValidateCase{"OutboxReopenIntervalZero", kV2,
                     [](Config& c) { c.outbox.reopen_interval_in_seconds = 0; },
                     "outbox.reopen_interval_in_seconds must be greater than zero, got 0"},
        ValidateCase{"GroupsOnALoopbackInterfaceByNameAndByAddress", kV2,
                     [](Config& c) {
                       c.dhs_trdp.address = {"239.1.2.3", "239.1.2.4, 239.1.2.3"};
                       // Interfaces are looked up on the machine that runs the test, so the
                       // loopback interface must be called lo, as it is on Linux.
                       c.dhs_trdp.interface = "lo";
                       // An interface can also be given by an address it holds;
                       // TrdpInterfaceAddressOfNoInterface covers an address that none has.
                       c.coce.interface = "127.0.0.1";
                     },
                     nullptr},
        ValidateCase{"TrdpGroupNotAnAddress", kV2,
                     [](Config& c) { c.dhs_trdp.address = {"239.1.2.3", "consist-net"}; },
                     "dhs_trdp.address: \"consist-net\" is not an IPv4 address"},
        ValidateCase{"TrdpLocalAddressMixedWithGroups", kV2,
                     [](Config& c) { c.dhs_trdp.address = {"10.0.0.5,239.1.2.3"}; },
                     "dhs_trdp.address: the local address 10.0.0.5 cannot be mixed with "
                     "multicast groups: a socket bound to it receives no group's datagrams"},
        ValidateCase{"CoceTwoLocalAddresses", kV1,
                     [](Config& c) { c.coce.address = {"10.0.0.5", "10.0.0.6"}; },
                     "coce.address: at most one local address, got 10.0.0.5 and 10.0.0.6"},
        ValidateCase{"CoceInterfaceMissing", kV1, [](Config& c) { c.coce.interface = "consist9"; },
                     "coce.interface: no interface named \"consist9\""},
        ValidateCase{"TrdpInterfaceAddressOfNoInterface", kV2,
                     [](Config& c) { c.dhs_trdp.interface = "192.0.2.77"; },
                     "dhs_trdp.interface: no interface has the address 192.0.2.77"},
        ValidateCase{"V1IgnoresTrdpReception", kV1,
                     [](Config& c) { c.dhs_trdp.interface = "consist9"; }, nullptr}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ServiceConfig, OutboxIsOffByDefaultAndSetFromFileOrEnvironment) {
  auto cfg = Load("service:\n  port: 8080\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  // An empty directory is what keeps the outbox off.
  EXPECT_EQ(cfg->outbox.directory, "");
  // The default cap is 67108864 bytes and is there even when the file has no outbox section.
  EXPECT_EQ(cfg->outbox.max_bytes, 64 * 1024 * 1024);

  // The variable replaces only the directory /a; max_bytes keeps the 1048576 from the file.
  cfg = Load("outbox:\n  directory: /a\n  max_bytes: 1048576\n",
             {{"KORVANE__OUTBOX__DIRECTORY", "/var/lib/korvane/outbox"}});
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->outbox.directory, "/var/lib/korvane/outbox");
  EXPECT_EQ(cfg->outbox.max_bytes, 1048576);
}

// A list in the file, or one text of comma-separated addresses from the environment (which
// has no lists); both reach the listener as the same groups.
TEST(ServiceConfig, ReceptionKeysFromFileOrEnvironment) {
  auto cfg = Load("dhs_trdp:\n  port: 17225\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_TRUE(cfg->dhs_trdp.address.empty());
  EXPECT_EQ(cfg->dhs_trdp.interface, "");
  // The result has two layers: the outer one tells success from error, the inner one whether any
  // reception setting was given. Absent keys are a success with nothing inside.
  auto none = LinkReception("dhs_trdp", cfg->dhs_trdp.address, cfg->dhs_trdp.interface);
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_FALSE(none->has_value()) << "absent keys keep the listener as it was";

  // Turns the loaded keys into the group addresses as text. On an error or an absent setting it
  // gives an empty list, so the comparison with the wanted groups fails without dereferencing a
  // missing value.
  const auto groups_of = [](const Config& c) {
    auto r = LinkReception("dhs_trdp", c.dhs_trdp.address, c.dhs_trdp.interface);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    std::vector<std::string> out;
    if (!r || !*r) return out;
    // The interface name has been turned into the index that the system uses for it.
    EXPECT_EQ((*r)->interface_index, if_nametoindex("lo"));
    // inet_ntoa returns a buffer that its next call overwrites, so each text must be copied into a
    // string at once, as push_back does here.
    for (const in_addr g : (*r)->groups) out.push_back(inet_ntoa(g));
    return out;
  };
  // Vectors compare element by element, so the order of the groups counts as well as their number.
  const std::vector<std::string> want = {"239.1.2.3", "239.1.2.4"};
  cfg = Load("dhs_trdp:\n  address: [239.1.2.3, 239.1.2.4]\n  interface: lo\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(groups_of(*cfg), want);
  cfg = Load("dhs_trdp:\n  address: 10.0.0.5\n",
             {{"KORVANE__DHS_TRDP__ADDRESS", "239.1.2.3,239.1.2.4"},
              {"KORVANE__DHS_TRDP__INTERFACE", "lo"}});
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(groups_of(*cfg), want);
}

}  // namespace
}  // namespace korvane::app
