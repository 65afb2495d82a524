// The korvane binary's start-up and shutdown as the on-board platform sees them: exit statuses,
// the log lines that say why, the command line and the configuration layers.

#include <gtest/gtest.h>

#include <csignal>

#include "integration/service_fixture.hpp"

namespace korvane::testsupport {
namespace {

// Runs the real binary as a child process and judges it from outside, by its exit status and
// captured output. Some runs must reach the started line and then stop on a signal with status 0;
// the runs in the table end by themselves. Each test builds its own ServiceSetup, so ports,
// environment and directory are separate, and a configuration has to be written before Start. The
// table also pins the order of the start-up checks: help and version, platform variables, whether
// the train type is served, the command line, and last the configuration. The limit below bounds
// each wait.
constexpr auto kExit = 10s;

TEST(Service, StartsAndStopsInOrderOnSigterm) {
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  // The signal has to wait for this line: sent earlier, it could arrive before the service handles
  // it, and the default action of SIGTERM would end the process without an exit status of 0.
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", kExit)) << p->Output();
  // The variable holds "zeph23m", so this also checks that the type is logged in upper case.
  EXPECT_NE(p->Output().find("on RSU ZEPH23M 94-85-0501-001 - built on "), std::string::npos)
      << p->Output();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(kExit), 0) << p->Output();
  const auto out = p->Output();
  EXPECT_NE(out.find("Shutting down"), std::string::npos) << out;
  // A missing "Shutting down" would give npos, the largest value, and pass here; the check above
  // is what catches that.
  EXPECT_LT(out.find("Started korvane("), out.find("Shutting down"));
}

TEST(Service, SigintStopsTooAndLaterSignalsAreHarmless) {
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", kExit)) << p->Output();
  p->Signal(SIGINT);
  // Sent without waiting for the first signal to take effect, so it lands during shutdown or after
  // it. The status must still be 0 and not a death by SIGTERM.
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(kExit), 0) << p->Output();
}

// One run that ends without a signal from the test. The name becomes part of the test's name, so
// it must be unique and hold only letters and digits, as GoogleTest requires.
struct FailureCase {
  const char* name;
  // Applied on top of the fixture's complete environment, so a case lists only what differs from a
  // working unit.
  std::map<std::string, std::optional<std::string>> env;  // nullopt: unset
  const char* config;  // nullptr: default configuration; "" : no file at all
  // Empty stands for "-config" with the path in the test's own directory, which a static table
  // cannot know. A case therefore cannot ask for a run with no arguments.
  std::vector<std::string> args;
  int status;
  // Searched for anywhere in the output, so it may be just the stable part of a line, or span
  // several lines as the help text does.
  const char* expected;
};

// ctest lists each case by its name, not by a dump of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StartupOutcome : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupOutcome, EndsWithStatusAndSaysWhy) {
  const auto& c = GetParam();
  ServiceSetup s;
  for (const auto& [k, v] : c.env) {
    // Unset and empty are different inputs to the service, hence erase and not an empty string.
    if (v) {
      s.env[k] = *v;
    } else {
      s.env.erase(k);
    }
  }
  // The null check must come first, since the next branch dereferences the pointer. With ""
  // neither branch runs: the path is still passed on the command line but no file is there, which
  // is what MissingConfigFile relies on.
  if (c.config == nullptr) {
    s.WriteConfig(s.DefaultConfig());
  } else if (*c.config != '\0') {
    s.WriteConfig(c.config);
  }
  std::vector<std::string> args = c.args;
  if (args.empty()) args = {"-config", s.ConfigPath().string()};
  auto p = s.Start(args);
  const auto status = p->Wait(kExit);
  // No status means the process outlived the wait. It is killed so that it does not linger, and
  // the comparison below then reports the failure along with the output so far.
  if (!status) p->Signal(SIGKILL);
  EXPECT_EQ(status, c.status) << p->Output();
  EXPECT_NE(p->Output().find(c.expected), std::string::npos) << p->Output();
}

// Status 1 is a platform or configuration failure, 2 a bad command line, 0 help, version or an
// unserved train. The large numbers are chosen to look valid once cut short: 4295008328 is 2^32 +
// 41032, so a narrowed port would be 41032; 18446744074 s in nanoseconds exceeds 2^64 by
// 290448384, so a wrapped time-out would be about 0.29 s. The nested aliases multiply 9 scalars by
// 8, 8, 6, 8, 6, 8 and 6, which makes 7962624 under h alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupOutcome,
    ::testing::Values(
        FailureCase{"NoRollingStockNumber",
                    {{"KAVU_RSU_NR", std::nullopt}},
                    "",
                    {},
                    1,
                    "failed to get rolling stock number: environment variable not found"},
        FailureCase{"NoRsuType",
                    {{"KAVU_RSU_TYPE", std::nullopt}},
                    "",
                    {},
                    1,
                    "failed to get train type: KAVU_RSU_TYPE not present: environment variable "
                    "not found"},
        FailureCase{"NoZrtType",
                    {{"KAVU_RSU_ZRT_TYPE", std::nullopt}},
                    "",
                    {},
                    1,
                    "KAVU_RSU_ZRT_TYPE not present"},
        // Not served: no configuration is read, not even the command line.
        FailureCase{"UnservedTrainType",
                    {{"KAVU_RSU_ZRT_TYPE", "ice4"}},
                    "",
                    {"-bogus"},
                    0,
                    "This service is not available for traintype ICE4"},
        // Help and the version need no platform variables and no configuration.
        FailureCase{"HelpWithoutPlatform",
                    {{"KAVU_RSU_NR", std::nullopt},
                     {"KAVU_RSU_TYPE", std::nullopt},
                     {"KAVU_RSU_ZRT_TYPE", std::nullopt}},
                    "",
                    {"-h"},
                    0,
                    "  -config string\n    \tpath to the configuration file (default "
                    "\"/etc/kavu/korvane.yml\")\n  -version\n"},
        FailureCase{"VersionWithoutPlatform",
                    {{"KAVU_RSU_NR", std::nullopt},
                     {"KAVU_RSU_TYPE", std::nullopt},
                     {"KAVU_RSU_ZRT_TYPE", std::nullopt}},
                    "",
                    {"--version"},
                    0,
                    "korvane " KORVANE_TEST_VERSION ", built on "},
        // A bad command line still counts only where the configuration is read.
        FailureCase{"UnknownOptionWithoutPlatform",
                    {{"KAVU_RSU_NR", std::nullopt}},
                    "",
                    {"-bogus", "--version"},
                    1,
                    "failed to get rolling stock number"},
        FailureCase{"PaaSOtherRsuType",
                    {{"PAAS_ENV", "true"}, {"KAVU_RSU_TYPE", "ice"}},
                    "",
                    {"--bogus"},
                    0,
                    "This service is not available for traintype "},
        FailureCase{"MissingConfigFile", {}, "", {}, 1, "failed to load configuration: "},
        FailureCase{
            "BrokenYaml", {}, "service: [port: 1\n", {}, 1, "failed to load configuration: "},
        FailureCase{"OverrideNotANumber",
                    {{"KORVANE__SERVICE__PORT", "abc"}},
                    nullptr,
                    {},
                    1,
                    "failed to load configuration: "},
        FailureCase{"OverrideWinsOverFile",
                    {{"KORVANE__SERVICE__PORT", "0"}},
                    nullptr,
                    {},
                    1,
                    "failed to validate configuration: service port required"},
        FailureCase{"NoCoceOnFirstGeneration",
                    {},
                    "service:\n  port: 8080\ndhs_trdp:\n  port: 9\n",
                    {},
                    1,
                    "failed to validate configuration: coce udp port required"},
        FailureCase{"NoTrdpOnSecondGeneration",
                    {{"KAVU_RSU_ZRT_TYPE", "zephm4"}},
                    "service:\n  port: 8080\ncoce:\n  port: 9\n",
                    {},
                    1,
                    "failed to validate configuration: dhs tdrp udp port required"},
        FailureCase{"ZeroDhsTimeout",
                    {{"KORVANE__DHS__TIMEOUT_IN_SECONDS", "0"}},
                    nullptr,
                    {},
                    1,
                    "failed to validate configuration: dhs.timeout_in_seconds must be greater "
                    "than zero"},
        FailureCase{"NegativeRequestInterval",
                    {{"KORVANE__DHS__REQUEST_INTERVAL_IN_SECONDS", "-5"}},
                    nullptr,
                    {},
                    1,
                    "failed to validate configuration: dhs.request_interval_in_seconds must be "
                    "greater than zero"},
        // Values the service cannot honour, and files that would exhaust memory.
        FailureCase{"ServicePortBeyond16Bits",
                    {{"KORVANE__SERVICE__PORT", "4295008328"}},
                    nullptr,
                    {},
                    1,
                    "failed to validate configuration: service.port must be between 1 and 65535, "
                    "got 4295008328"},
        FailureCase{"TimeoutWhoseNanosecondsOverflow",
                    {{"KORVANE__DHS__TIMEOUT_IN_SECONDS", "18446744074"}},
                    nullptr,
                    {},
                    1,
                    "failed to validate configuration: dhs.timeout_in_seconds must be at most "
                    "86400, got 18446744074"},
        FailureCase{"NestedAliases",
                    {},
                    "a: &a [x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a]\n"
                    "c: &c [*b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c]\n"
                    "e: &e [*d, *d, *d, *d, *d, *d, *d, *d]\nf: &f [*e, *e, *e, *e, *e, *e]\n"
                    "g: &g [*f, *f, *f, *f, *f, *f, *f, *f]\nh: [*g, *g, *g, *g, *g, *g]\n",
                    {},
                    1,
                    "failed to load configuration: cannot parse "},
        FailureCase{"DuplicateKey",
                    {},
                    "service:\n  port: 8080\ncoce:\n  port: 9\ncoce:\n  port: 10\n",
                    {},
                    1,
                    "line 5, column 1: duplicate key"},
        FailureCase{"HelpPrintsUsage", {}, nullptr, {"-h"}, 0, "path to the configuration file"},
        FailureCase{"UnknownOption", {}, nullptr, {"-verbose"}, 2, "Usage of "},
        FailureCase{"MissingOptionValue", {}, nullptr, {"--config"}, 2, "Usage of "}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Kept out of the table because the path is known only once the setup exists, and because this run
// must start. Reaching the started line shows that the value after the equals sign was used: the
// file is in the temporary directory, not at the default path.
TEST(Service, ConfigOptionTakesValueAfterEquals) {
  ServiceSetup s;
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start({"--config=" + s.ConfigPath().string()});
  ASSERT_TRUE(p->WaitForOutput("Started korvane(", kExit)) << p->Output();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(kExit), 0);
}

}  // namespace
}  // namespace korvane::testsupport
