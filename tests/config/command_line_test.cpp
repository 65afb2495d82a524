#include "config/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::config {
namespace {

constexpr const char* kUsage =
    "Usage of korvane:\n"
    "  -config string\n"
    "    \tpath to the configuration file (default \"/etc/kavu/korvane.yml\")\n";

TEST(CommandLine, ParsesTheConfigOption) {
  using O = ConfigFlag::Outcome;
  struct Case {
    std::vector<std::string> args;
    O outcome;
    std::string path_or_error;
  };
  const std::vector<Case> cases{
      {{"korvane"}, O::kPath, "/etc/kavu/korvane.yml"},
      {{}, O::kPath, "/etc/kavu/korvane.yml"},
      {{"korvane", "-config", "/a.yml"}, O::kPath, "/a.yml"},
      {{"korvane", "--config", "/a.yml"}, O::kPath, "/a.yml"},
      {{"korvane", "-config=/a.yml"}, O::kPath, "/a.yml"},
      {{"korvane", "--config=/a=b.yml"}, O::kPath, "/a=b.yml"},
      {{"korvane", "-config="}, O::kPath, ""},
      {{"korvane", "-config", "-x"}, O::kPath, "-x"},  // a value may begin with a dash
      {{"korvane", "-config", "/a", "-config", "/b"}, O::kPath, "/b"},
      {{"korvane", "operand", "-x"}, O::kPath, "/etc/kavu/korvane.yml"},  // options end at operands
      {{"korvane", "--", "-x"}, O::kPath, "/etc/kavu/korvane.yml"},
      {{"korvane", "-", "-x"}, O::kPath, "/etc/kavu/korvane.yml"},
      {{"korvane", "-h"}, O::kHelp, ""},
      {{"korvane", "-help"}, O::kHelp, ""},
      {{"korvane", "--h"}, O::kHelp, ""},
      {{"korvane", "--help"}, O::kHelp, ""},
      {{"korvane", "-config", "/a", "-help=1"}, O::kHelp, ""},
      {{"korvane", "-x"}, O::kUsageError, "flag provided but not defined: -x"},
      {{"korvane", "--verbose=1"}, O::kUsageError, "flag provided but not defined: -verbose"},
      {{"korvane", "-Config", "/a"}, O::kUsageError, "flag provided but not defined: -Config"},
      {{"korvane", "-config"}, O::kUsageError, "flag needs an argument: -config"},
      {{"korvane", "---config"}, O::kUsageError, "bad flag syntax: ---config"},
      {{"korvane", "-=x"}, O::kUsageError, "bad flag syntax: -=x"},
  };
  for (const auto& tc : cases) {
    std::string joined;
    for (const auto& a : tc.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ConfigFlag flag = ParseConfigFlag("korvane", tc.args);
    EXPECT_EQ(flag.outcome, tc.outcome);
    if (tc.outcome == O::kPath) {
      EXPECT_EQ(flag.path, tc.path_or_error);
    } else {
      EXPECT_EQ(flag.usage, kUsage);
    }
    if (tc.outcome == O::kUsageError) {
      EXPECT_EQ(flag.error, tc.path_or_error);
    }
  }
}

TEST(CommandLine, UsageNamesTheProgramAndTheServiceDefault) {
  const std::vector<std::string> args{"/usr/bin/other", "-h"};
  EXPECT_EQ(ParseConfigFlag("other", args).usage,
            "Usage of /usr/bin/other:\n"
            "  -config string\n"
            "    \tpath to the configuration file (default \"/etc/kavu/other.yml\")\n");
}

TEST(CommandLine, HandedOverArgumentsAreKept) {
  const char* argv[] = {"korvane", "-config", "/x.yml", nullptr};
  SetCommandLine(3, argv);
  EXPECT_EQ(CommandLine(), (std::vector<std::string>{"korvane", "-config", "/x.yml"}));
  EXPECT_EQ(GetConfigFilePathFromFlag("korvane"), "/x.yml");
  SetCommandLine(std::vector<std::string>{});
  EXPECT_EQ(GetConfigFilePathFromFlag("korvane"), "/etc/kavu/korvane.yml");
}

TEST(CommandLineDeathTest, BadOptionExitsWithStatusTwoAndHelpWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetCommandLine({"korvane", "-x"});
        GetConfigFilePathFromFlag("korvane");
      },
      testing::ExitedWithCode(2), "flag provided but not defined: -x\nUsage of korvane:\n");
  EXPECT_EXIT(
      {
        SetCommandLine({"korvane", "-config"});
        GetConfigFilePathFromFlag("korvane");
      },
      testing::ExitedWithCode(2), "flag needs an argument: -config");
  EXPECT_EXIT(
      {
        SetCommandLine({"korvane", "--help"});
        GetConfigFilePathFromFlag("korvane");
      },
      testing::ExitedWithCode(0), "path to the configuration file");
}

}  // namespace
}  // namespace korvane::config
