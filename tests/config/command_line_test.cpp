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
      {{"korvane"}, O::path, "/etc/kavu/korvane.yml"},
      {{}, O::path, "/etc/kavu/korvane.yml"},
      {{"korvane", "-config", "/a.yml"}, O::path, "/a.yml"},
      {{"korvane", "--config", "/a.yml"}, O::path, "/a.yml"},
      {{"korvane", "-config=/a.yml"}, O::path, "/a.yml"},
      {{"korvane", "--config=/a=b.yml"}, O::path, "/a=b.yml"},
      {{"korvane", "-config="}, O::path, ""},
      {{"korvane", "-config", "-x"}, O::path, "-x"},  // a value may begin with a dash
      {{"korvane", "-config", "/a", "-config", "/b"}, O::path, "/b"},
      {{"korvane", "operand", "-x"}, O::path, "/etc/kavu/korvane.yml"},  // options end at operands
      {{"korvane", "--", "-x"}, O::path, "/etc/kavu/korvane.yml"},
      {{"korvane", "-", "-x"}, O::path, "/etc/kavu/korvane.yml"},
      {{"korvane", "-h"}, O::help, ""},
      {{"korvane", "-help"}, O::help, ""},
      {{"korvane", "--h"}, O::help, ""},
      {{"korvane", "--help"}, O::help, ""},
      {{"korvane", "-config", "/a", "-help=1"}, O::help, ""},
      {{"korvane", "-x"}, O::usage_error, "flag provided but not defined: -x"},
      {{"korvane", "--verbose=1"}, O::usage_error, "flag provided but not defined: -verbose"},
      {{"korvane", "-Config", "/a"}, O::usage_error, "flag provided but not defined: -Config"},
      {{"korvane", "-config"}, O::usage_error, "flag needs an argument: -config"},
      {{"korvane", "---config"}, O::usage_error, "bad flag syntax: ---config"},
      {{"korvane", "-=x"}, O::usage_error, "bad flag syntax: -=x"},
  };
  for (const auto& tc : cases) {
    std::string joined;
    for (const auto& a : tc.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ConfigFlag flag = parse_config_flag("korvane", tc.args);
    EXPECT_EQ(flag.outcome, tc.outcome);
    if (tc.outcome == O::path) {
      EXPECT_EQ(flag.path, tc.path_or_error);
    } else {
      EXPECT_EQ(flag.usage, kUsage);
    }
    if (tc.outcome == O::usage_error) {
      EXPECT_EQ(flag.error, tc.path_or_error);
    }
  }
}

TEST(CommandLine, UsageNamesTheProgramAndTheServiceDefault) {
  const std::vector<std::string> args{"/usr/bin/other", "-h"};
  EXPECT_EQ(parse_config_flag("other", args).usage,
            "Usage of /usr/bin/other:\n"
            "  -config string\n"
            "    \tpath to the configuration file (default \"/etc/kavu/other.yml\")\n");
}

TEST(CommandLine, HandedOverArgumentsAreKept) {
  const char* argv[] = {"korvane", "-config", "/x.yml", nullptr};
  set_command_line(3, argv);
  EXPECT_EQ(command_line(), (std::vector<std::string>{"korvane", "-config", "/x.yml"}));
  EXPECT_EQ(getConfigFilePathFromFlag("korvane"), "/x.yml");
  set_command_line(std::vector<std::string>{});
  EXPECT_EQ(getConfigFilePathFromFlag("korvane"), "/etc/kavu/korvane.yml");
}

TEST(CommandLineDeathTest, BadOptionExitsWithStatusTwoAndHelpWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_command_line({"korvane", "-x"});
        getConfigFilePathFromFlag("korvane");
      },
      testing::ExitedWithCode(2), "flag provided but not defined: -x\nUsage of korvane:\n");
  EXPECT_EXIT(
      {
        set_command_line({"korvane", "-config"});
        getConfigFilePathFromFlag("korvane");
      },
      testing::ExitedWithCode(2), "flag needs an argument: -config");
  EXPECT_EXIT(
      {
        set_command_line({"korvane", "--help"});
        getConfigFilePathFromFlag("korvane");
      },
      testing::ExitedWithCode(0), "path to the configuration file");
}

}  // namespace
}  // namespace korvane::config
