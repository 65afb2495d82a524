/*
 * Checks the value parsers of the command-line tools on their own, then the CommandLine class
 * built on such values. The parser tests run tables of texts against expected values or refusals.
 * The CommandLine tests go through Parsed, which registers one option of each kind, parses the
 * given arguments and keeps the values, the exit status and both output streams for the
 * assertions.
 */
#include "tools/common/cli.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace korvane::tools {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, AcceptsUnitSequences) {
  // Zero is the one value taken without a unit. Parts add up, as in 1m30s = 60 s + 30 s, and
  // fractions are allowed, as in 0.25s = 250 ms.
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
  // A bare 15 is refused although a bare 0 passes above. Days, exponents, signs and inner spaces
  // are not part of the syntax either.
  for (const char* text : {"", "15", "-1s", "1.s5", "s", "1 s", "1d", "ms", "1e3ms"}) {
    EXPECT_FALSE(ParseDuration(text)) << text;
  }
}

TEST(ParseRate, GivesThePeriodBetweenEvents) {
  // The result is the unit divided by the count: 0.2/s is 1 s / 0.2 = 5 s, and 2/h is 60 min / 2 =
  // 30 min. Without a unit the rate is per second, so 4 gives 250 ms. A rate of zero gives a
  // period of zero.
  const std::pair<const char*, std::chrono::nanoseconds> cases[] = {
      {"1/s", 1s},    {"0.2/s", 5s}, {"4", 250ms}, {"6/min", 10s},    {"6/m", 10s},
      {"2/h", 30min}, {"0", 0ns},    {"0/s", 0ns}, {"20000/s", 50us},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseRate(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
  }
  // The last text would mean a period of 100 ns; it is refused for its size, while 20000/s passes
  // above.
  for (const char* text : {"", "/s", "-1/s", "1/d", "fast", "1/s/s", "10000000/s"}) {
    EXPECT_FALSE(ParseRate(text)) << text;
  }
}

TEST(ParseCount, BoundsAndDigitsOnly) {
  EXPECT_EQ(ParseCount("42").value(), 42u);
  // The second argument is an inclusive upper bound: 599 passes here and 600 fails below.
  EXPECT_EQ(ParseCount("599", 599).value(), 599u);
  for (const char* text : {"", "-1", "1.5", "12a", " 1", "0x10"}) {
    EXPECT_FALSE(ParseCount(text)) << text;
  }
  EXPECT_FALSE(ParseCount("600", 599));
}

// A command line of the tools' kind, its outputs caught in memory.
struct Parsed {
  // The default of a text option is the variable's own initial value; the duration, rate and count
  // start at zero and get theirs from the registration.
  std::string listen = "127.0.0.1:8090";
  std::chrono::nanoseconds delay{};
  std::chrono::nanoseconds rate{};
  std::uint64_t count = 0;
  bool pretty = false;
  // Empty means the tool should go on running; a value is the status it should exit with.
  std::optional<int> exit_status;
  std::string out;
  std::string err;
  bool delay_given = false;

  explicit Parsed(std::vector<const char*> args) {
    CommandLine cli("t", "A tool for the test.");
    cli.Text("listen", listen, "ADDR", "where");
    cli.Duration("delay", delay, "250ms", "how long");
    cli.Rate("rate", rate, "2/s", "how often");
    // 3 is the default and 10 the bound that makes 11 fail in the bad command lines below.
    cli.Count("count", count, "N", "3", "how many", 10);
    cli.Flag("pretty", pretty, "indent");
    // Stands in the place of argv[0], so the given arguments start at index 1 as in a real run.
    args.insert(args.begin(), "t");
    char* out_buf = nullptr;
    char* err_buf = nullptr;
    std::size_t out_size = 0;
    std::size_t err_size = 0;
    std::FILE* out_file = ::open_memstream(&out_buf, &out_size);
    std::FILE* err_file = ::open_memstream(&err_buf, &err_size);
    exit_status = cli.Parse(static_cast<int>(args.size()), args.data(), out_file, err_file);
    delay_given = cli.Given("delay");
    // A memory stream's buffer pointer and size are only up to date after a flush or close, so
    // both files are closed before the text is copied.
    std::fclose(out_file);
    std::fclose(err_file);
    out.assign(out_buf, out_size);
    err.assign(err_buf, err_size);
    // The stream allocated the buffers with malloc, and closing it leaves them to the caller.
    std::free(out_buf);
    std::free(err_buf);
  }
};

TEST(CommandLine, DefaultsHoldWhenNothingIsGiven) {
  const Parsed p({});
  EXPECT_EQ(p.exit_status, std::nullopt);
  EXPECT_EQ(p.listen, "127.0.0.1:8090");
  EXPECT_EQ(p.delay, 250ms);
  // The default rate of 2/s, held as a period.
  EXPECT_EQ(p.rate, 500ms);
  EXPECT_EQ(p.count, 3u);
  EXPECT_FALSE(p.pretty);
  EXPECT_FALSE(p.delay_given);
  EXPECT_EQ(p.out + p.err, "");
}

TEST(CommandLine, ReadsEveryFormAndTheLastOfARepeat) {
  // Covers one and two dashes, and a value after a space or an equals sign. The count is given as
  // 7 and then 9, and the later one stays.
  const Parsed p({"--listen", "0.0.0.0:1", "-delay=2s", "--rate=6/min", "-count", "7", "--count",
                  "9", "--pretty"});
  ASSERT_EQ(p.exit_status, std::nullopt) << p.err;
  EXPECT_EQ(p.listen, "0.0.0.0:1");
  EXPECT_EQ(p.delay, 2s);
  EXPECT_TRUE(p.delay_given);
  EXPECT_EQ(p.rate, 10s);
  EXPECT_EQ(p.count, 9u);
  EXPECT_TRUE(p.pretty);
}

TEST(CommandLine, HelpGoesToStandardOutputWithStatusZero) {
  for (const char* help : {"--help", "-h", "-help"}) {
    const Parsed p({help});
    EXPECT_EQ(p.exit_status, 0) << help;
    EXPECT_NE(p.out.find("A tool for the test."), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("--delay DURATION"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("how many (default 3)"), std::string::npos) << p.out;
    EXPECT_EQ(p.err, "");
  }
}

TEST(CommandLine, ABadCommandLineEndsWithStatusTwoAndSaysWhy) {
  // Each pair holds the arguments and a piece of text the error must contain, so the message has
  // to name the culprit.
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"--nope"}, "--nope"},
      {{"--listen"}, "--listen"},
      {{"--pretty=yes"}, "pretty"},
      {{"stray"}, "stray"},
      {{"--delay", "soon"}, "invalid duration \"soon\""},
      {{"--rate", "fast"}, "invalid rate \"fast\""},
      {{"--count", "11"}, "--count: invalid number \"11\""},
      {{"-nope"}, "-nope"},
  };
  for (const auto& [args, reason] : cases) {
    const Parsed p(args);
    EXPECT_EQ(p.exit_status, 2) << args[0];
    EXPECT_TRUE(p.err.starts_with("t: ")) << p.err;
    EXPECT_NE(p.err.find(reason), std::string::npos) << p.err;
    // The usage goes to the error stream here, whereas asking for help puts it on standard output.
    EXPECT_NE(p.err.find("--listen ADDR"), std::string::npos) << "usage follows: " << p.err;
    EXPECT_EQ(p.out, "");
  }
}

}  // namespace
}  // namespace korvane::tools
