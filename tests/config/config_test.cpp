/*
 * Checks how configuration records are filled from YAML files and environment variables, using
 * plain structs whose Describe functions name their keys. Data passes through layers in a fixed
 * order: what the record already holds, the files in the order given, prefixed variables, then
 * variables named in a custom mapping, with later layers winning key by key. Load and LoadEnv feed
 * in-memory files and an explicit environment to the loader, while the TempDir tests write real
 * files. The tests then look at the filled record, the error text with its key paths, or the list
 * of unknown keys.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace korvane::config {
namespace {

using namespace std::chrono_literals;

// Shared by service, dhs_trdp and coce, so a test can tell sections of the same shape apart by
// their path alone.
struct PortSection {
  std::int64_t port = 0;
};
// The visitor v is any callable that takes a key and a field. The record comes by non-const
// reference so that a visitor can assign to the field as well as read it.
template <typename V>
void Describe(V& v, PortSection& c) {
  v("port", c.port);
}

struct PeerSection {
  std::string address;
  std::int64_t port = 0;
  std::int64_t timeout_in_seconds = 0;
  // An int where its neighbours are 64-bit: 3000000000 fits the others but is above 2147483647, so
  // here it must be reported as out of range.
  int request_interval_in_seconds = 0;
};
template <typename V>
void Describe(V& v, PeerSection& c) {
  v("address", c.address);
  v("port", c.port);
  v("timeout_in_seconds", c.timeout_in_seconds);
  v("request_interval_in_seconds", c.request_interval_in_seconds);
}

// An element of logging.log_files. The tests build it by aggregate initialization, as in {"a.log",
// {}, {}}, so the order of the members matters.
struct LogFile {
  std::string filename;
  // Optional so that a key that is absent or null (nullopt) stays distinct from one that is
  // present but empty or zero.
  std::optional<std::string> level_filter;
  std::optional<std::int64_t> size_limit_in_mb;
};
template <typename V>
void Describe(V& v, LogFile& c) {
  v("filename", c.filename);
  v("level_filter", c.level_filter);
  v("size_limit_in_mb", c.size_limit_in_mb);
}

// Holds a list of records, which gives error and unknown-key paths an index, as in
// logging.log_files[1].filname.
struct LoggingSection {
  std::string stdout_level;
  bool disable_stdout = false;
  std::vector<LogFile> log_files;
};
template <typename V>
void Describe(V& v, LoggingSection& c) {
  v("stdout_level", c.stdout_level);
  v("disable_stdout", c.disable_stdout);
  v("log_files", c.log_files);
}

struct MonitoringSection {
  std::string service;
  // A number without a unit is read as nanoseconds, so "1500000000" is 1.5 s and "30" is accepted
  // as 30 ns. Text with units, such as "1m30s", gives 90 s.
  std::chrono::nanoseconds flush_interval{};
  // A coarser unit than flush_interval, so that the conversion of "1.5s" to 1500 ms is covered as
  // well.
  std::chrono::milliseconds aggregation_interval{};
  bool is_disabled = false;
};
template <typename V>
void Describe(V& v, MonitoringSection& c) {
  v("service", c.service);
  v("flush_interval", c.flush_interval);
  v("aggregation_interval", c.aggregation_interval);
  v("is_disabled", c.is_disabled);
}

struct PrometheusSection {
  std::int64_t port = 0;
  bool enabled = false;
};
template <typename V>
void Describe(V& v, PrometheusSection& c) {
  v("port", c.port);
  v("enabled", c.enabled);
}

struct MetricsSection {
  bool chainmonitoring = false;
  // An optional section inside an optional section: setting metrics.prometheus.enabled alone has
  // to create both.
  std::optional<PrometheusSection> prometheus;
};
template <typename V>
void Describe(V& v, MetricsSection& c) {
  v("chainmonitoring", c.chainmonitoring);
  v("prometheus", c.prometheus);
}

// The record most tests load. It has a field for each shape under test: nested sections, optional
// sections, lists of texts and of records, a map with free keys, a floating-point number and
// integers of several widths.
struct TestConfig {
  LoggingSection logging;
  PortSection service;
  std::optional<MonitoringSection> chainmonitoring;
  std::optional<MetricsSection> metrics;
  PeerSection dhs;
  std::string out_endpoint;
  PortSection dhs_trdp;
  PortSection coce;
  double ratio = 0;
  // Unsigned and 16 bits wide, so the accepted range is 0 to 65535; "-1" fails as out of range,
  // not as malformed.
  std::uint16_t small = 0;
  std::vector<std::string> tags;
  // Its keys are data, not field names, so no key below limits counts as unknown. A variable
  // KORVANE__LIMITS__A arrives under the key "a".
  std::map<std::string, std::int64_t> limits;
};
// The order of these calls is visible in the results: when several fields fail, the errors come in
// this order, service.port before coce.port. Moving a line can break the expected texts below.
template <typename V>
void Describe(V& v, TestConfig& c) {
  v("logging", c.logging);
  v("service", c.service);
  v("chainmonitoring", c.chainmonitoring);
  v("metrics", c.metrics);
  v("dhs", c.dhs);
  v("out_endpoint", c.out_endpoint);
  v("dhs_trdp", c.dhs_trdp);
  v("coce", c.coce);
  v("ratio", c.ratio);
  v("small", c.small);
  v("tags", c.tags);
  v("limits", c.limits);
}

// The base file for most tests. It leaves out coce, dhs_trdp, the request interval and all
// optional sections, so a test that sets one of these through a variable knows the value did not
// come from the file.
constexpr const char* kFile = R"(
service:
  port: 8080
dhs:
  address: 10.0.0.5
  port: 5000
  timeout_in_seconds: 30
out_endpoint: http://sink/status
)";

// The map gives the content of each path, and paths gives the order in which the files are
// layered, a later one overriding an earlier one. The environment is handed over explicitly even
// when it is empty.
Result<TestConfig> Load(std::map<std::string, std::string> files, std::vector<std::string> paths,
                        Environment env = {}, std::optional<EnvMapping> mapping = std::nullopt) {
  return LoadMultiple<TestConfig>("korvane", MemoryFileSystem(std::move(files)), paths, mapping,
                                  std::move(env));
}

// Puts the given variables on top of kFile. A variable with no effect therefore leaves the file's
// value, such as 8080 for service.port, rather than zero.
Result<TestConfig> LoadEnv(Environment env) {
  return Load({{"c.yml", kFile}}, {"c.yml"}, std::move(env));
}

TEST(Load, FileFillsAFreshRecordAndLeavesTheRestZero) {
  auto c = Load({{"c.yml", "service:\n  port: 8080\ncoce:\n  port: 17224\n"}}, {"c.yml"});
  // The text after << is evaluated only when the assertion fails, so error() is not touched on a
  // successful load. ASSERT stops the test here, before c-> is used on a failed result.
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->service.port, 8080);
  EXPECT_EQ(c->coce.port, 17224);
  EXPECT_EQ(c->out_endpoint, "");
  EXPECT_EQ(c->dhs.timeout_in_seconds, 0);
  EXPECT_EQ(c->dhs.request_interval_in_seconds, 0);
  // An optional section that no layer mentions stays empty; it is not created with default values.
  EXPECT_FALSE(c->chainmonitoring.has_value());
  EXPECT_FALSE(c->metrics.has_value());
  EXPECT_TRUE(c->logging.log_files.empty());
}

TEST(Load, LayersOverrideKeyByKeyAndMergeSections) {
  // Unlike LoadMultiple, which returns a new record, LoadIntoMultiple fills one that the caller
  // owns. That makes the record's earlier content the lowest layer.
  TestConfig c;
  c.dhs.request_interval_in_seconds = 7;  // set before loading, touched by no layer
  c.dhs.address = "preset";
  // This key is set in four of the five layers to show the full order: 1 in the record, 2 in
  // site.yml, 3 in the prefixed variable and 4 through the mapping, which wins.
  c.coce.port = 1;
  const std::map<std::string, std::string> files{
      {"base.yml", kFile},
      {"site.yml", "dhs:\n  port: 5001\ncoce:\n  port: 2\n"},
  };
  const Environment env{
      {"KORVANE__DHS__TIMEOUT_IN_SECONDS", "45"}, {"KORVANE__COCE__PORT", "3"}, {"RSU_COCE", "4"}};
  // The mapping goes from variable name to dotted key path, so RSU_COCE reaches coce.port although
  // it does not carry the prefix.
  auto status = LoadIntoMultiple(c, "korvane", MemoryFileSystem(files), {"base.yml", "site.yml"},
                                 EnvMapping{{"RSU_COCE", "coce.port"}}, env);
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(c.dhs.request_interval_in_seconds, 7);  // record's own value
  EXPECT_EQ(c.dhs.address, "10.0.0.5");             // first file over the record
  EXPECT_EQ(c.dhs.port, 5001);                      // second file over the first
  EXPECT_EQ(c.dhs.timeout_in_seconds, 45);          // environment over the files
  EXPECT_EQ(c.service.port, 8080);                  // first file, kept beside the second's keys
  EXPECT_EQ(c.coce.port, 4);                        // mapping over the prefixed variable
}

TEST(Load, ListsAreReplacedWholeNotMerged) {
  TestConfig c;
  // Three entries against one in the file: merging by index would leave b.log and c.log behind,
  // and appending would give four. The expected size of one rules out both.
  c.logging.log_files = {{"a.log", {}, {}}, {"b.log", {}, {}}, {"c.log", {}, {}}};
  c.tags = {"x", "y"};
  auto status = LoadIntoMultiple(
      c, "korvane",
      MemoryFileSystem({{"c.yml", "logging:\n  log_files:\n    - filename: d.log\n"}}), {"c.yml"},
      std::nullopt, Environment{{"KORVANE__TAGS", "solo"}});
  ASSERT_TRUE(status) << status.error().Text();
  ASSERT_EQ(c.logging.log_files.size(), 1u);
  EXPECT_EQ(c.logging.log_files[0].filename, "d.log");
  EXPECT_EQ(c.tags, std::vector<std::string>{"solo"});  // a single value reads as a list of one
}

// A variable belongs to the configuration when its name starts with the prefix in upper case
// followed by "__". The rest is split at each "__" into a key path and matched without regard to
// case.
TEST(Load, EnvironmentNamesMapToKeyPaths) {
  struct Case {
    const char* prefix;
    Environment env;
    // The expected 8080 is kFile's own value, so it means that the variable was not taken. For
    // trdp_port, which the file does not set, 0 says the same.
    std::int64_t service_port;
    std::int64_t trdp_port;
  };
  // With an empty prefix the separator is dropped too: SERVICE__PORT is read as service.port, and
  // PATH becomes an unknown key that does no harm. "Korvane" is put into upper case before
  // matching, while the variable name itself is not, which is why korvane__service__port is passed
  // over.
  const std::vector<Case> cases{
      {"korvane", {{"KORVANE__SERVICE__PORT", "9000"}}, 9000, 0},
      {"korvane", {{"KORVANE__DHS_TRDP__PORT", "17225"}}, 8080, 17225},  // single "_" kept
      {"korvane", {{"korvane__service__port", "1"}}, 8080, 0},  // prefix is upper-case only
      {"korvane", {{"OTHER__SERVICE__PORT", "1"}, {"SERVICE__PORT", "2"}}, 8080, 0},
      {"korvane", {{"KORVANE__", "x"}, {"KORVANE__SERVICE__Port", "9"}}, 9, 0},  // empty rest
      {"Korvane", {{"KORVANE__SERVICE__PORT", "9001"}}, 9001, 0},
      {"", {{"SERVICE__PORT", "9002"}, {"DHS_TRDP__PORT", "5"}, {"PATH", "/bin"}}, 9002, 5},
  };
  for (const auto& tc : cases) {
    // Reads the first variable for the trace, so each case needs at least one.
    SCOPED_TRACE(testing::Message() << "prefix " << tc.prefix << ", first " << tc.env[0].first);
    auto c = LoadMultiple<TestConfig>(tc.prefix, MemoryFileSystem({{"c.yml", kFile}}), {"c.yml"},
                                      std::nullopt, tc.env);
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_EQ(c->service.port, tc.service_port);
    EXPECT_EQ(c->dhs_trdp.port, tc.trdp_port);
  }
}

// No mapping and an empty mapping must behave alike. In both, KAVU_PORT lacks the prefix and is
// passed over, while the prefixed variable still applies.
TEST(Load, CustomMappingOnlyWhenGiven) {
  const Environment env{{"KAVU_PORT", "7777"}, {"KORVANE__DHS__PORT", "6000"}};
  auto none = Load({{"c.yml", kFile}}, {"c.yml"}, env, std::nullopt);
  auto empty = Load({{"c.yml", kFile}}, {"c.yml"}, env, EnvMapping{});
  auto mapped = Load({{"c.yml", kFile}}, {"c.yml"}, env,
                     EnvMapping{{"KAVU_PORT", "service.port"}, {"UNSET", "coce.port"}});
  // Checks all three results at once, because each of them is dereferenced below.
  ASSERT_TRUE(none && empty && mapped);
  EXPECT_EQ(none->service.port, 8080);
  EXPECT_EQ(empty->service.port, 8080);
  EXPECT_EQ(mapped->service.port, 7777);
  EXPECT_EQ(mapped->coce.port, 0);  // a mapped variable that is not set adds nothing
  EXPECT_EQ(none->dhs.port, 6000);
  EXPECT_EQ(empty->dhs.port, 6000);
  EXPECT_EQ(mapped->dhs.port, 6000);
}

// A key spelt exactly like the field is preferred; another spelling is used when the exact one is
// missing. With both port: 1 and Port: 2 in dhs, the field gets 1.
TEST(Load, KeysMatchExactlyFirstThenWithoutCase) {
  auto c = Load({{"c.yml",
                  "Service:\n  PORT: 81\nOUT_ENDPOINT: http://x\n"
                  "dhs:\n  port: 1\n  Port: 2\n"}},
                {"c.yml"});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->service.port, 81);
  EXPECT_EQ(c->out_endpoint, "http://x");
  EXPECT_EQ(c->dhs.port, 1);  // the exact key wins over another spelling

  // A lower-cased environment key overrides the file's key spelt in capitals.
  auto env = Load({{"c.yml", "Out_Endpoint: http://file\n"}}, {"c.yml"},
                  {{"KORVANE__OUT_ENDPOINT", "http://env"}});
  ASSERT_TRUE(env) << env.error().Text();
  EXPECT_EQ(env->out_endpoint, "http://env");

  // Keys in optional sections, absent from the record's own layer.
  auto opt = Load({{"c.yml", "Metrics:\n  ChainMonitoring: true\n  Prometheus: {Port: 9100}\n"}},
                  {"c.yml"});
  ASSERT_TRUE(opt) << opt.error().Text();
  // Both levels have to be present before the nested port may be read.
  ASSERT_TRUE(opt->metrics && opt->metrics->prometheus);
  EXPECT_TRUE(opt->metrics->chainmonitoring);
  EXPECT_EQ(opt->metrics->prometheus->port, 9100);
}

// Unknown keys do not fail a load, whether at the top level, inside a known section or in a
// variable, and whatever the shape of their value. The UnknownKeys tests cover how they are
// reported.
TEST(Load, UnknownKeysAreIgnored) {
  auto c = Load({{"c.yml", "unknown: 1\nservice:\n  port: 1\n  extra: [1, 2]\n"}}, {"c.yml"},
                {{"KORVANE__NOPE__DEEP", "x"}});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->service.port, 1);
}

TEST(UnknownKeys, NamedByPathWithTheCloseKnownKeyAndTheStartGoesOn) {
  struct Case {
    const char* name;
    std::string yaml;
    Environment env;
    // Each entry holds the path as it was written, the closest known path or "" when nothing is
    // near, and the variable it came from or "" for a file.
    std::vector<UnknownKey> want;
  };
  // An unknown section is reported once by its own name: servcie with a port inside gives just
  // "servcie". Indexes count from 0, and a single record in place of a list is treated as item 0.
  // A key in different case is unknown only when the exact key stands beside it, because then its
  // value is not read.
  const std::vector<Case> cases = {
      {"swapped letters in a section",
       "dhs:\n  adress: x\n  port: 1\n",
       {},
       {{"dhs.adress", "dhs.address", ""}}},
      {"misspelt section, its keys not listed",
       "servcie:\n  port: 1\n",
       {},
       {{"servcie", "service", ""}}},
      {"key without a value", "coec:\n", {}, {{"coec", "coce", ""}}},
      {"nothing close", "zzzzzzzz: 1\nservice: {port: 1}\n", {}, {{"zzzzzzzz", "", ""}}},
      {"list of records, second item",
       "logging:\n  log_files:\n    - filename: a\n"
       "    - filname: b\n",
       {},
       {{"logging.log_files[1].filname", "logging.log_files[1].filename", ""}}},
      {"one record where a list is expected",
       "logging:\n  log_files:\n    filname: a\n",
       {},
       {{"logging.log_files[0].filname", "logging.log_files[0].filename", ""}}},
      {"optional section, nested",
       "metrics:\n  prometheus:\n    prot: 1\n",
       {},
       {{"metrics.prometheus.prot", "metrics.prometheus.port", ""}}},
      {"optional sections with known keys only",
       "chainmonitoring:\n  service: x\n  flush_interval: 1s\nmetrics:\n  prometheus:\n"
       "    port: 1\n",
       {},
       {}},
      {"case differs: read, so known", "Service:\n  Port: 1\n", {}, {}},
      {"case differs beside the exact key: never read",
       "service:\n  port: 1\n  Port: 2\n",
       {},
       {{"service.Port", "service.port", ""}}},
      {"free keys of a map, a list of texts and a text as a list",
       "limits:\n  anything: 1\ntags: [a, b]\n",
       {},
       {}},
      {"environment: a key within a section",
       "",
       {{"KORVANE__DHS__PROT", "1"}},
       {{"dhs.prot", "dhs.port", "KORVANE__DHS__PROT"}}},
      {"environment: a section, and known or foreign variables",
       "",
       {{"KORVANE__SERVCIE__PORT", "1"},
        {"KORVANE__DHS_TRDP__PORT", "2"},
        {"KAVU_X", "3"},
        {"TAGS", "4"}},
       {{"servcie", "service", "KORVANE__SERVCIE__PORT"}}},
      {"file and environment, file first",
       "dhs:\n  prot: 1\n",
       {{"KORVANE__COCE__PROT", "1"}},
       {{"dhs.prot", "dhs.port", ""}, {"coce.prot", "coce.port", "KORVANE__COCE__PROT"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Declared inside the loop so that each case starts with an empty list; the load receives a
    // pointer and fills it.
    std::vector<UnknownKey> unknown;
    // The mapping makes TAGS a known variable, so the case that sets it must not list it. KAVU_X
    // has neither prefix nor mapping and is taken as belonging to another program.
    auto c = LoadMultiple<TestConfig>("korvane", MemoryFileSystem({{"c.yml", tc.yaml}}), {"c.yml"},
                                      EnvMapping{{"TAGS", "tags"}}, tc.env, &unknown);
    // The load has to succeed although the file or the environment contains unknown keys; they are
    // information, not errors.
    ASSERT_TRUE(c) << c.error().Text();
    // Compares the whole list, so the order counts too: keys from files come before those from
    // variables.
    EXPECT_EQ(unknown, tc.want);
  }
}

// Both additions are optional: " from NAME" appears when the variable is given, and the question
// in brackets when a close known key is given. With neither, the text ends after the key.
TEST(UnknownKeys, TextNamesTheVariableAndTheKnownKey) {
  EXPECT_EQ(UnknownKeyText({"outbox.directroy", "outbox.directory", ""}),
            "unknown configuration key outbox.directroy (did you mean outbox.directory?)");
  EXPECT_EQ(UnknownKeyText({"outbxo", "", ""}), "unknown configuration key outbxo");
  EXPECT_EQ(UnknownKeyText({"dhs.prot", "dhs.port", "KORVANE__DHS__PROT"}),
            "unknown configuration key dhs.prot from KORVANE__DHS__PROT (did you mean dhs.port?)");
}

// Swapping two neighbouring letters costs 1, so "ab" to "ba" is 1 where counting single
// replacements would give 2. "kitten" to "sitting" takes two replacements and one insertion, hence
// 3, and against an empty text the distance is the other text's length.
TEST(UnknownKeys, EditDistanceCountsASwapOnceAndIgnoresCase) {
  const std::vector<std::tuple<std::string, std::string, std::size_t>> cases = {
      {"directroy", "directory", 1}, {"outbxo", "outbox", 1}, {"Port", "port", 0}, {"", "abc", 3},
      {"kitten", "sitting", 3},      {"ab", "ba", 1},         {"abc", "abc", 0}};
  for (const auto& [a, b, want] : cases) {
    EXPECT_EQ(EditDistance(a, b), want) << a << " / " << b;
    // The distance must not depend on the argument order, so each pair is also tried the other way
    // round.
    EXPECT_EQ(EditDistance(b, a), want) << b << " / " << a;
  }
}

TEST(Load, LenientConversions) {
  struct Case {
    const char* name;
    const char* value;
    // The rows pass generic lambdas, so each can check a field of a different type through the
    // same signature.
    std::function<void(const TestConfig&)> check;
  };
  // Each row sets one variable over kFile. An empty text counts as 0 for an integer and does
  // override the file's 8080. "+0012" is decimal 12, since leading zeros do not select octal, and
  // "42" stays text when the field is a string.
  const std::vector<Case> cases{
      {"KORVANE__SERVICE__PORT", "9000", [](auto& c) { EXPECT_EQ(c.service.port, 9000); }},
      {"KORVANE__SERVICE__PORT", "-12", [](auto& c) { EXPECT_EQ(c.service.port, -12); }},
      {"KORVANE__SERVICE__PORT", "+0012", [](auto& c) { EXPECT_EQ(c.service.port, 12); }},
      {"KORVANE__SERVICE__PORT", "", [](auto& c) { EXPECT_EQ(c.service.port, 0); }},
      {"KORVANE__SMALL", "65535", [](auto& c) { EXPECT_EQ(c.small, 65535); }},
      {"KORVANE__RATIO", "0.25", [](auto& c) { EXPECT_DOUBLE_EQ(c.ratio, 0.25); }},
      {"KORVANE__RATIO", "1e3", [](auto& c) { EXPECT_DOUBLE_EQ(c.ratio, 1000); }},
      {"KORVANE__OUT_ENDPOINT", "42", [](auto& c) { EXPECT_EQ(c.out_endpoint, "42"); }},
      {"KORVANE__DHS__ADDRESS", "1.5", [](auto& c) { EXPECT_EQ(c.dhs.address, "1.5"); }},
      {"KORVANE__DHS__REQUEST_INTERVAL_IN_SECONDS", "5",
       [](auto& c) { EXPECT_EQ(c.dhs.request_interval_in_seconds, 5); }},
      {"KORVANE__CHAINMONITORING__FLUSH_INTERVAL", "30s",
       [](auto& c) { EXPECT_EQ(c.chainmonitoring->flush_interval, 30s); }},
      {"KORVANE__CHAINMONITORING__FLUSH_INTERVAL", "1m30s",
       [](auto& c) { EXPECT_EQ(c.chainmonitoring->flush_interval, 90s); }},
      {"KORVANE__CHAINMONITORING__FLUSH_INTERVAL", "1500000000",
       [](auto& c) { EXPECT_EQ(c.chainmonitoring->flush_interval, 1500ms); }},
      {"KORVANE__CHAINMONITORING__AGGREGATION_INTERVAL", "1.5s",
       [](auto& c) { EXPECT_EQ(c.chainmonitoring->aggregation_interval, 1500ms); }},
      {"KORVANE__LIMITS__A", "3", [](auto& c) { EXPECT_EQ(c.limits.at("a"), 3); }},
  };
  // These are the accepted spellings of a boolean. Others are refused, as "yes" is in the next
  // test.
  for (const auto& [value, expected] :
       std::vector<std::pair<const char*, bool>>{{"1", true},
                                                 {"t", true},
                                                 {"T", true},
                                                 {"true", true},
                                                 {"TRUE", true},
                                                 {"True", true},
                                                 {"0", false},
                                                 {"f", false},
                                                 {"F", false},
                                                 {"false", false},
                                                 {"FALSE", false},
                                                 {"False", false}}) {
    TestConfig c;
    // Starts from the opposite value, so the check cannot pass merely because the variable was
    // ignored.
    c.logging.disable_stdout = !expected;
    // Without files or paths the load still succeeds and applies the environment to the record.
    auto status = LoadIntoMultiple(c, "korvane", MemoryFileSystem({}), {}, std::nullopt,
                                   Environment{{"KORVANE__LOGGING__DISABLE_STDOUT", value}});
    ASSERT_TRUE(status) << value << ": " << status.error().Text();
    EXPECT_EQ(c.logging.disable_stdout, expected) << value;
  }
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.name << "=" << tc.value);
    auto c = LoadEnv({{tc.name, tc.value}});
    ASSERT_TRUE(c) << c.error().Text();
    tc.check(*c);
  }
}

TEST(Load, ValuesThatDoNotConvertFailWithTheKeyPath) {
  struct Case {
    Environment env;
    // The complete expected text, one line per failed field. An empty text marks a case that must
    // load.
    std::string error;
  };
  // The value is quoted as it was given, followed by the wanted type and the key path. A
  // well-formed number that does not fit adds "out of range", so "80.0" gets the plain message and
  // "99999999999999999999" the longer one. A single text where a list of records is expected is
  // first taken as a list of one, which is why that error names logging.log_files[0].
  const std::vector<Case> cases{
      {{{"KORVANE__SERVICE__PORT", "abc"}}, R"(cannot decode "abc" as integer at service.port)"},
      {{{"KORVANE__SERVICE__PORT", "80.0"}}, R"(cannot decode "80.0" as integer at service.port)"},
      {{{"KORVANE__SERVICE__PORT", "99999999999999999999"}},
       R"(cannot decode "99999999999999999999" as integer at service.port: out of range)"},
      {{{"KORVANE__DHS__REQUEST_INTERVAL_IN_SECONDS", "3000000000"}},
       R"(cannot decode "3000000000" as integer at dhs.request_interval_in_seconds: out of range)"},
      {{{"KORVANE__SMALL", "-1"}}, R"(cannot decode "-1" as integer at small: out of range)"},
      {{{"KORVANE__LOGGING__DISABLE_STDOUT", "yes"}},
       R"(cannot decode "yes" as boolean at logging.disable_stdout)"},
      {{{"KORVANE__RATIO", "half"}}, R"(cannot decode "half" as number at ratio)"},
      {{{"KORVANE__CHAINMONITORING__FLUSH_INTERVAL", "30"}}, ""},  // nanoseconds: accepted
      {{{"KORVANE__CHAINMONITORING__FLUSH_INTERVAL", "30x"}},
       R"(cannot decode "30x" as duration at chainmonitoring.flush_interval: unknown unit "x" in duration "30x")"},
      {{{"KORVANE__DHS", "x"}}, R"(cannot decode "x" as section at dhs)"},
      {{{"KORVANE__DHS", ""}}, R"(cannot decode "" as section at dhs)"},
      {{{"KORVANE__LIMITS", "x"}}, R"(cannot decode "x" as section at limits)"},
      {{{"KORVANE__LOGGING__LOG_FILES", "x"}},
       R"(cannot decode "x" as section at logging.log_files[0])"},
      {{{"KORVANE__SERVICE__PORT", "a"}, {"KORVANE__COCE__PORT", "b"}},
       "cannot decode \"a\" as integer at service.port\n"  // in the record's field order
       "cannot decode \"b\" as integer at coce.port"},
  };
  for (const auto& tc : cases) {
    // Naming both the variable and its value tells apart the rows that set the same variable.
    SCOPED_TRACE(tc.env[0].first + "=" + tc.env[0].second);
    auto c = LoadEnv(tc.env);
    if (tc.error.empty()) {
      EXPECT_TRUE(c) << c.error().Text();
    } else {
      ASSERT_FALSE(c);
      EXPECT_EQ(c.error().Text(), tc.error);
    }
  }

  // A list or a section has no single text to quote, so the message names its kind instead. Both
  // failures are reported from one load; decoding does not stop at the first.
  auto from_file = Load({{"c.yml", "service:\n  port: [1]\nout_endpoint: {a: 1}\n"}}, {"c.yml"});
  ASSERT_FALSE(from_file);
  EXPECT_EQ(from_file.error().Text(),
            "cannot decode a list as integer at service.port\n"
            "cannot decode a section as text at out_endpoint");
}

// For optional fields, a missing key and a null (nothing after the colon, or ~) both give nullopt.
// An explicit "" or 0 gives a value that is present.
TEST(Load, OptionalsTellAbsentFromEmpty) {
  auto c = Load({{"c.yml", R"(
logging:
  log_files:
    - filename: absent.log
    - filename: empty.log
      level_filter: ""
      size_limit_in_mb: 0
    - filename: null.log
      level_filter:
      size_limit_in_mb: ~
    - filename: set.log
      level_filter: debug
      size_limit_in_mb: 10
metrics: {}
)"}},
                {"c.yml"});
  ASSERT_TRUE(c) << c.error().Text();
  const auto& files = c->logging.log_files;
  // Must hold before the entries are indexed below; a shorter list would be read past its end.
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].level_filter, std::nullopt);
  EXPECT_EQ(files[0].size_limit_in_mb, std::nullopt);
  EXPECT_EQ(files[1].level_filter, std::optional<std::string>(""));
  EXPECT_EQ(files[1].size_limit_in_mb, std::optional<std::int64_t>(0));
  EXPECT_EQ(files[2].level_filter, std::nullopt);
  EXPECT_EQ(files[2].size_limit_in_mb, std::nullopt);
  EXPECT_EQ(files[3].level_filter, std::optional<std::string>("debug"));
  EXPECT_EQ(files[3].size_limit_in_mb, std::optional<std::int64_t>(10));
  ASSERT_TRUE(c->metrics.has_value());  // an empty section is present
  EXPECT_FALSE(c->metrics->prometheus.has_value());
  EXPECT_FALSE(c->chainmonitoring.has_value());

  // With no file at all, one variable three levels deep creates metrics and prometheus. The fields
  // it does not name keep their defaults, so port is 0.
  auto env = Load({}, {}, {{"KORVANE__METRICS__PROMETHEUS__ENABLED", "true"}});
  ASSERT_TRUE(env) << env.error().Text();
  ASSERT_TRUE(env->metrics && env->metrics->prometheus);
  EXPECT_TRUE(env->metrics->prometheus->enabled);
  EXPECT_EQ(env->metrics->prometheus->port, 0);
}

TEST(Load, NullInALaterFileSetsNothing) {
  auto c = Load({{"a.yml", "service:\n  port: 5\n"}, {"b.yml", "service:\n  port:\n"}},
                {"a.yml", "b.yml"});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->service.port, 5);
}

// One file that loads is enough for success, wherever it stands in the list. If none does, the
// errors of all the files are joined, one per line, in the order of the paths.
TEST(Load, FileErrorsCountOnlyWhenNoFileLoads) {
  // Kept as named objects because the test later asks with Is() whether the joined error still
  // contains them, not just whether the text agrees.
  const Error missing_a("a missing"), missing_b("b missing");
  // Stands in for a disk and chooses its answer by path; any name not listed, such as good.yml,
  // gives a valid file with port 7. It captures the two errors by reference, so they have to
  // outlive it.
  const FileSystem fs = [&](const std::string& path) -> Result<std::string> {
    if (path == "a.yml") return Fail(missing_a);
    if (path == "b.yml") return Fail(missing_b);
    if (path == "bad.yml") return std::string("service: [unclosed\n");
    if (path == "list.yml") return std::string("- 1\n- 2\n");
    if (path == "empty.yml") return std::string();
    return std::string("service:\n  port: 7\n");
  };

  auto second =
      LoadMultiple<TestConfig>("korvane", fs, {"a.yml", "good.yml"}, std::nullopt, Environment{});
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(second->service.port, 7);

  // The failures now come after the good file and must not undo what it loaded.
  auto first = LoadMultiple<TestConfig>("korvane", fs, {"good.yml", "bad.yml", "b.yml"},
                                        std::nullopt, Environment{});
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->service.port, 7);

  auto both =
      LoadMultiple<TestConfig>("korvane", fs, {"a.yml", "b.yml"}, std::nullopt, Environment{});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().Text(), "a missing\nb missing");
  // Joining keeps each original error recognizable, so a caller can still test for a particular
  // cause.
  EXPECT_TRUE(both.error().Is(missing_a));
  EXPECT_TRUE(both.error().Is(missing_b));

  auto only = LoadMultiple<TestConfig>("korvane", fs, {"a.yml"}, std::nullopt, Environment{});
  ASSERT_FALSE(only);
  EXPECT_TRUE(only.error().Is(missing_a));

  // A file that can be read but not parsed counts as failed too. list.yml is valid YAML, yet its
  // top level is a list, which has no keys to match with fields.
  auto parse =
      LoadMultiple<TestConfig>("korvane", fs, {"bad.yml", "list.yml"}, std::nullopt, Environment{});
  ASSERT_FALSE(parse);
  EXPECT_TRUE(parse.error().Text().starts_with("cannot parse bad.yml: ")) << parse.error().Text();
  // The leading line break in the searched text shows that this error begins a line of its own
  // after the one for bad.yml.
  EXPECT_NE(
      parse.error().Text().find("\ncannot parse list.yml: the top level is not a mapping of keys"),
      std::string::npos)
      << parse.error().Text();

  // No paths, or an empty file: nothing loaded and no error; the environment still applies.
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{}, std::vector<std::string>{"empty.yml"}}) {
    auto none = LoadMultiple<TestConfig>("korvane", fs, paths, std::nullopt,
                                         Environment{{"KORVANE__COCE__PORT", "3"}});
    ASSERT_TRUE(none) << none.error().Text();
    EXPECT_EQ(none->coce.port, 3);
  }
}

// Gives each test its own directory on the real disk, for the cases where the loader opens files
// itself.
class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep apart runs that happen at the same time, including
    // tests of this program run in parallel processes.
    dir_ = std::filesystem::temp_directory_path() /
           ("korvane-config-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // Removes the directory with everything in it, also when the test body ended early at an ASSERT.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    // The stream is a temporary, destroyed at the end of this statement. The content is therefore
    // flushed and the file closed before the path is returned to a caller that loads it.
    std::ofstream(path) << content;
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(TempDir, ReadsOperatingSystemFilesWhenNoFileSystemIsGiven) {
  const std::string path = Write("korvane.yml", kFile);
  // An empty FileSystem makes the loader read from the operating system instead of a function
  // supplied by the caller.
  auto c = LoadMultiple<TestConfig>("korvane", FileSystem{}, {path}, std::nullopt, Environment{});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->dhs.address, "10.0.0.5");

  const std::string missing = (dir_ / "missing.yml").string();
  auto err =
      LoadMultiple<TestConfig>("korvane", FileSystem{}, {missing}, std::nullopt, Environment{});
  ASSERT_FALSE(err);
  // The message carries the operation, the full path and the system's own error text.
  EXPECT_EQ(err.error().Text(), "open " + missing + ": No such file or directory");
}

TEST_F(TempDir, LoadForServiceReadsTheGivenPath) {
  // Any path will do here, because it is passed in; the file name need not match the service name.
  const std::string path = Write("svc.yml", kFile);
  // A service name whose prefix no real environment variable carries.
  auto c = LoadForService<TestConfig>("korvane-config-test", path, EnvMapping{});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->service.port, 8080);
}

TEST_F(TempDir, FileLargerThanAMebibyteIsRefusedBeforeParsing) {
  // The content is one comment line of 2 + 1048576 + 1 = 1048579 bytes, just above the limit of
  // 1048576. As YAML it would be an empty file and would load, so only the size can cause the
  // error.
  const std::string path = Write("big.yml", "# " + std::string(1024 * 1024, 'x') + "\n");
  auto c = LoadMultiple<TestConfig>("korvane", FileSystem{}, {path}, std::nullopt, Environment{});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "read " + path + ": larger than 1048576 bytes");
}

// Each level of aliases doubles the expanded tree: `levels` levels stand for 2^levels leaves.
std::string NestedAliases(int levels, const std::string& leaf) {
  // The lowest level holds the leaf twice and is written even when levels is 1 or less.
  std::string yaml = "a0: &a0 [" + leaf + ", " + leaf + "]\n";
  // Each line refers to the one before it twice, so the file grows by one short line per level
  // while its meaning doubles. Two levels give a1: [*a0, *a0], which stands for four leaves.
  for (int i = 1; i < levels; ++i) {
    yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) +
            ", *a" + std::to_string(i - 1) + "]\n";
  }
  return yaml;
}

// The kinds of file that would exhaust memory or silently pick one of two values.
TEST(Load, HostileFilesAreInvalidWithThePlaceNamed) {
  struct Case {
    std::string name;
    std::string yaml;
    std::string error;
  };
  // The limits apply to the expanded tree, not to the file's size. Thirty levels stand for 2^30,
  // over a thousand million leaves, in about thirty lines. The 17 aliases of a 65536-byte text
  // make 1114112 bytes, above 1048576, with few values, so that case reaches the text limit
  // instead. Duplicate keys are refused with the position of the second one, counted from 1.
  const std::vector<Case> cases{
      {"BillionLaughs", NestedAliases(30, "lol"),
       "more than 10000 values once aliases are expanded"},
      {"AliasedLongText",
       "a: &a " + std::string(64 * 1024, 'x') +
           "\nb: [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a, "
           "*a, *a, *a, *a, *a, *a, *a]\n",
       "more than 1048576 bytes of text once aliases are expanded"},
      {"DuplicateTopLevelKey", "service:\n  port: 1\nservice:\n  port: 2\n",
       "line 3, column 1: duplicate key \"service\""},
      {"DuplicateNestedKey", "service:\n  port: 1\n  port: 2\n",
       "line 3, column 3: duplicate key \"port\""},
      {"DeepNesting", std::string(100, '[') + std::string(100, ']') + "\n", "nesting too deep"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = Load({{"h.yml", tc.yaml}}, {"h.yml"});
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().Text().starts_with("cannot parse h.yml: ")) << c.error().Text();
    // Searches within the message, since the place and the details around the reason may vary.
    EXPECT_NE(c.error().Text().find(tc.error), std::string::npos) << c.error().Text();
  }
}

TEST(Load, ModestAliasesAndCaseVariantKeysStillLoad) {
  // Aliases within the bounds expand as before; keys that differ in case are different keys.
  auto c = Load(
      {{"ok.yml", NestedAliases(8, "x") + "base: &base\n  port: 9\nservice: *base\ncoce: *base\n"
                                          "dhs:\n  port: 1\n  Port: 2\n"}},
      {"ok.yml"});
  ASSERT_TRUE(c) << c.error().Text();
  // Both sections are aliases of the same mapping, and each gets its own port from it.
  EXPECT_EQ(c->service.port, 9);
  EXPECT_EQ(c->coce.port, 9);
  EXPECT_EQ(c->dhs.port, 1);
}

// Values outside the 64-bit range of nanoseconds must be reported rather than wrap round.
// 9223372036854775808 is one above the largest value and -9223372036854775809 one below the
// smallest.
TEST(Load, HugeDurationsAndIntegersFailInsteadOfOverflowing) {
  for (const char* value :
       {"100000000000h", "9223372036854775808", "-9223372036854775809", "1e400s"}) {
    SCOPED_TRACE(value);
    auto c = LoadEnv({{"KORVANE__CHAINMONITORING__FLUSH_INTERVAL", value}});
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().Text().find("chainmonitoring.flush_interval"), std::string::npos)
        << c.error().Text();
  }
  auto port = LoadEnv({{"KORVANE__SERVICE__PORT", "99999999999999999999"}});
  ASSERT_FALSE(port);
  EXPECT_NE(port.error().Text().find("service.port: out of range"), std::string::npos)
      << port.error().Text();
  // Durations at the edge of the range still load.
  auto edge = LoadEnv({{"KORVANE__CHAINMONITORING__FLUSH_INTERVAL", "2562047h"}});
  ASSERT_TRUE(edge) << edge.error().Text();
  EXPECT_EQ(edge->chainmonitoring->flush_interval, std::chrono::hours(2562047));
}

TEST(Tree, EncodeDecodeRoundTrip) {
  TestConfig in;
  in.service.port = -3;
  // The two extra nanoseconds would be lost if the duration were written in a coarser unit or
  // rounded on the way.
  in.chainmonitoring = MonitoringSection{"svc", 1h + 2ns, 1500ms, true};
  in.metrics = MetricsSection{true, PrometheusSection{9100, true}};
  // One entry has optionals that are present but empty, the other has none, so the tree must keep
  // the two apart.
  in.logging.log_files = {{"a.log", "", 0}, {"b.log", std::nullopt, std::nullopt}};
  in.ratio = 0.1;
  in.small = 65535;
  in.tags = {"a", "b"};
  in.limits = {{"x", 1}};
  TestConfig out;
  ASSERT_TRUE(Decode(Encode(in), out));
  // The records define no comparison of their own, so their trees are compared; this covers each
  // field that Describe names. The checks below look at the values directly, because a loss that
  // Encode makes on both sides would not show here.
  EXPECT_EQ(Encode(out), Encode(in));
  EXPECT_EQ(out.chainmonitoring->flush_interval, 1h + 2ns);
  EXPECT_EQ(out.logging.log_files[0].level_filter, std::optional<std::string>(""));
  EXPECT_EQ(out.logging.log_files[1].level_filter, std::nullopt);
  EXPECT_DOUBLE_EQ(out.ratio, 0.1);
}

}  // namespace
}  // namespace korvane::config
