/*
 * Checks how ParseCommandLine turns arguments into an outcome with a configuration path, a usage
 * text or an error. Tables cover the accepted spellings, the order in which arguments take effect
 * and the exact messages. One set of options knows only -config and the other adds a boolean, so
 * the same argument can be valid in one test and unknown in another. The helpers that build the
 * default path and copy argv are tested at the end.
 */
#include "config/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::config {
namespace {

// Has no boolean options, so -version is an undefined flag with this set.
const CommandLineOptions kKorvane{.default_config_path = "/etc/kavu/korvane.yml"};

const CommandLineOptions kWithVersion{
    .default_config_path = "/etc/kavu/korvane.yml",
    .bool_options = {{"version", "print the version and build date, then exit"}}};

// Expected for help and for usage errors alike. The program name in the first line comes from the
// first argument.
constexpr const char* kUsage =
    "Usage of korvane:\n"
    "  -config string\n"
    "    \tpath to the configuration file (default \"/etc/kavu/korvane.yml\")\n";

TEST(CommandLine, ParsesTheConfigOption) {
  using O = CommandLine::Outcome;
  struct Case {
    std::vector<std::string> args;
    O outcome;
    // Holds the expected path for kRun and the expected message for kUsageError. It is not
    // compared for kHelp.
    std::string path_or_error;
  };
  // Arguments are read from left to right and the first help request or error decides, so "-h -x"
  // is help but "-x -h" is an error. A value ends the search for '=' at the first one, so
  // "--config=/a=b.yml" gives "/a=b.yml". The last -config wins, and a lone "-" counts as an
  // operand. Messages name a flag with one dash even if two were typed.
  const std::vector<Case> cases{
      {{"korvane"}, O::kRun, "/etc/kavu/korvane.yml"},
      {{"korvane", "-config", "/a.yml"}, O::kRun, "/a.yml"},
      {{"korvane", "--config", "/a.yml"}, O::kRun, "/a.yml"},
      {{"korvane", "-config=/a.yml"}, O::kRun, "/a.yml"},
      {{"korvane", "--config=/a=b.yml"}, O::kRun, "/a=b.yml"},
      {{"korvane", "-config="}, O::kRun, ""},
      {{"korvane", "-config", "-x"}, O::kRun, "-x"},  // a value may begin with a dash
      {{"korvane", "-config", "/a", "-config", "/b"}, O::kRun, "/b"},
      {{"korvane", "operand", "-x"}, O::kRun, "/etc/kavu/korvane.yml"},  // options end at operands
      {{"korvane", "--", "-x"}, O::kRun, "/etc/kavu/korvane.yml"},
      {{"korvane", "-", "-x"}, O::kRun, "/etc/kavu/korvane.yml"},
      {{"korvane", "-h"}, O::kHelp, ""},
      {{"korvane", "-help"}, O::kHelp, ""},
      {{"korvane", "--h"}, O::kHelp, ""},
      {{"korvane", "--help"}, O::kHelp, ""},
      {{"korvane", "-config", "/a", "-help=1"}, O::kHelp, ""},
      {{"korvane", "-h", "-x"}, O::kHelp, ""},  // parsing stops at the first request
      {{"korvane", "-x", "-h"}, O::kUsageError, "flag provided but not defined: -x"},
      {{"korvane", "-x"}, O::kUsageError, "flag provided but not defined: -x"},
      {{"korvane", "--verbose=1"}, O::kUsageError, "flag provided but not defined: -verbose"},
      {{"korvane", "-Config", "/a"}, O::kUsageError, "flag provided but not defined: -Config"},
      {{"korvane", "-version"}, O::kUsageError, "flag provided but not defined: -version"},
      {{"korvane", "-config"}, O::kUsageError, "flag needs an argument: -config"},
      {{"korvane", "---config"}, O::kUsageError, "bad flag syntax: ---config"},
      {{"korvane", "-=x"}, O::kUsageError, "bad flag syntax: -=x"},
  };
  for (const auto& tc : cases) {
    std::string joined;
    for (const auto& a : tc.args) joined += a + " ";
    // Adds the arguments to any failure message, since all rows share the same checks.
    SCOPED_TRACE(joined);
    const CommandLine cmd = ParseCommandLine(tc.args, kKorvane);
    EXPECT_EQ(cmd.outcome, tc.outcome);
    if (tc.outcome == O::kRun) {
      EXPECT_EQ(cmd.config_path, tc.path_or_error);
    } else {
      EXPECT_EQ(cmd.usage, kUsage);
    }
    if (tc.outcome == O::kUsageError) {
      EXPECT_EQ(cmd.error, tc.path_or_error);
    }
  }
}

TEST(CommandLine, BooleanOptionsAreSetClearedOrRefused) {
  using O = CommandLine::Outcome;
  struct Case {
    std::vector<std::string> args;
    O outcome;
    // Compared for all outcomes, so a flag read before -h stays set in a help result.
    bool set;
    std::string error;
  };
  // A boolean takes a value only after '=', so in "--version operand" the second word remains an
  // operand. A later "-version=0" clears an earlier "-version", and "yes" is not an accepted
  // spelling.
  const std::vector<Case> cases{
      {{"korvane"}, O::kRun, false, ""},
      {{"korvane", "-version"}, O::kRun, true, ""},
      {{"korvane", "--version"}, O::kRun, true, ""},
      {{"korvane", "--version=true"}, O::kRun, true, ""},
      {{"korvane", "-version=T"}, O::kRun, true, ""},
      {{"korvane", "-version", "-version=0"}, O::kRun, false, ""},
      {{"korvane", "-config", "/a", "--version", "operand"}, O::kRun, true, ""},
      {{"korvane", "--version", "-h"}, O::kHelp, true, ""},
      {{"korvane", "-version=yes"},
       O::kUsageError,
       false,
       "invalid boolean value \"yes\" for -version: parse error"},
  };
  for (const auto& tc : cases) {
    std::string joined;
    for (const auto& a : tc.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const CommandLine cmd = ParseCommandLine(tc.args, kWithVersion);
    EXPECT_EQ(cmd.outcome, tc.outcome);
    EXPECT_EQ(cmd.IsSet("version"), tc.set);
    EXPECT_EQ(cmd.error, tc.error);
  }
}

TEST(CommandLine, UsageNamesTheProgramAndListsOptionsByName) {
  const std::vector<std::string> args{"/usr/bin/other", "-h"};
  // The options are given as verbose, then all, but come out sorted by name with -config among
  // them. The usage line keeps the full path of the program, and booleans show no value type.
  EXPECT_EQ(ParseCommandLine(args, {.default_config_path = DefaultConfigPath("/srv/", "other"),
                                    .bool_options = {{"verbose", "say more"}, {"all", "every"}}})
                .usage,
            "Usage of /usr/bin/other:\n"
            "  -all\n"
            "    \tevery\n"
            "  -config string\n"
            "    \tpath to the configuration file (default \"/srv/other.yml\")\n"
            "  -verbose\n"
            "    \tsay more\n");
}

TEST(CommandLine, DefaultPathJoinsDirectoryAndServiceName) {
  EXPECT_EQ(DefaultConfigPath("/etc/kavu", "korvane"), "/etc/kavu/korvane.yml");
  // Trailing slashes collapse into one separator. The root directory keeps its slash, while an
  // empty directory gives a relative name without one.
  EXPECT_EQ(DefaultConfigPath("/etc/kavu//", "korvane"), "/etc/kavu/korvane.yml");
  EXPECT_EQ(DefaultConfigPath("/", "korvane"), "/korvane.yml");
  EXPECT_EQ(DefaultConfigPath("", "korvane"), "korvane.yml");
  EXPECT_EQ(DefaultConfigPath("conf", "x"), "conf/x.yml");
}

TEST(CommandLine, ArgumentsCopiesArgv) {
  const char* argv[] = {"korvane", "-config", "/x.yml", nullptr};
  // The count sets the end, so the closing null pointer is not copied. With a count of zero, argv
  // itself may be null.
  EXPECT_EQ(Arguments(3, argv), (std::vector<std::string>{"korvane", "-config", "/x.yml"}));
  EXPECT_TRUE(Arguments(0, nullptr).empty());
}

}  // namespace
}  // namespace korvane::config
