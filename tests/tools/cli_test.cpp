#include "tools/common/cli.hpp"

#include <gtest/gtest.h>

namespace korvane::tools {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, AcceptsUnitSequences) {
  const std::pair<const char*, std::chrono::nanoseconds> cases[] = {
      {"0", 0ns},       {"1500ms", 1500ms}, {"1.5s", 1500ms}, {"1m30s", 90s},
      {"250us", 250us}, {"2h", 2h},         {"10ns", 10ns},   {"0.25s", 250ms},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseDuration(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(ParseDuration, RefusesWhatIsNotADuration) {
  for (const char* text : {"", "15", "-1s", "1.s5", "s", "1 s", "1d", "ms", "1e3ms"}) {
    EXPECT_FALSE(ParseDuration(text)) << text;
  }
}

TEST(ParseRate, GivesThePeriodBetweenEvents) {
  const std::pair<const char*, std::chrono::nanoseconds> cases[] = {
      {"1/s", 1s},  {"0.2/s", 5s},  {"4", 250ms}, {"6/min", 10s},
      {"6/m", 10s}, {"2/h", 30min}, {"0", 0ns},   {"0/s", 0ns},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseRate(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
  }
  for (const char* text : {"", "/s", "-1/s", "1/d", "fast", "1/s/s", "10000000/s"}) {
    EXPECT_FALSE(ParseRate(text)) << text;
  }
}

TEST(ParseCount, BoundsAndDigitsOnly) {
  EXPECT_EQ(ParseCount("42").value(), 42u);
  EXPECT_EQ(ParseCount("599", 599).value(), 599u);
  for (const char* text : {"", "-1", "1.5", "12a", " 1"}) EXPECT_FALSE(ParseCount(text)) << text;
  EXPECT_FALSE(ParseCount("600", 599));
}

TEST(CommandLine, ReadsEveryFormAndRefusesTheRest) {
  const auto make = [] {
    return CommandLine("t", "test",
                       {{"listen", "ADDR", "127.0.0.1:8090", ""},
                        {"delay", "D", "0", ""},
                        {"pretty", "", "", ""}});
  };
  auto cli = make();
  const char* ok[] = {"t", "--listen", "0.0.0.0:1", "-delay=2s", "--pretty"};
  ASSERT_TRUE(cli.parse(5, ok));
  EXPECT_EQ(cli.Value("listen"), "0.0.0.0:1");
  EXPECT_EQ(cli.Value("delay"), "2s");
  EXPECT_TRUE(cli.Given("pretty"));
  EXPECT_FALSE(cli.Help());

  auto defaults = make();
  const char* none[] = {"t"};
  ASSERT_TRUE(defaults.parse(1, none));
  EXPECT_EQ(defaults.Value("listen"), "127.0.0.1:8090");
  EXPECT_FALSE(defaults.Given("pretty"));

  const std::vector<std::vector<const char*>> bad = {
      {"t", "--nope"}, {"t", "--listen"}, {"t", "--pretty=yes"}, {"t", "stray"}};
  for (const auto& args : bad) {
    auto c = make();
    EXPECT_FALSE(c.parse(static_cast<int>(args.size()), args.data())) << args.back();
  }
}

}  // namespace
}  // namespace korvane::tools
