/*
 * Checks ParseDuration and FormatDuration with tables of text and nanosecond values, including the
 * exact wording of parse errors. The formatting test also feeds its output back to the parser,
 * which ties the two functions together.
 */
#include "common/duration.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvane {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(Duration, ParsesUnitsAndSums) {
  // Units may repeat and add up, so "1h1h" is 2h. Both Unicode micro signs are accepted, and
  // fraction digits below a nanosecond are dropped. The minimum is one larger in magnitude than
  // the maximum, so 9223372036854775808ns is valid only with a minus sign.
  const std::vector<std::pair<const char*, nanoseconds>> cases{
      {"0", 0ns},
      {"+0", 0ns},
      {"-0", 0ns},
      {"30s", 30s},
      {"1m30s", 90s},
      {"1h2m3.5s", 1h + 2min + 3500ms},
      {"250ms", 250ms},
      {"1us", 1us},
      {"1\u00b5s", 1us},
      {"1\u03bcs", 1us},
      {"10ns", 10ns},
      {"1.5h", 90min},
      {".5s", 500ms},
      {"5.s", 5s},
      {"-1m", -1min},
      {"1h1h", 2h},
      {"0.000000001s", 1ns},
      {"9223372036854775807ns", nanoseconds::max()},
      {"-9223372036854775808ns", nanoseconds::min()},
      {"1.0000000000000000000001s", 1s},
  };
  for (const auto& [text, expected] : cases) {
    auto d = ParseDuration(text);
    ASSERT_TRUE(d) << text << ": " << d.error().Text();
    EXPECT_EQ(*d, expected) << text;
  }
}

TEST(Duration, RejectsMalformedText) {
  // A unit runs up to the next digit or dot, so "1h 2m" reports "h " with its space. 3000000h is
  // about 1.08e19 ns, above the 64-bit limit of about 9.22e18.
  const std::vector<std::pair<const char*, const char*>> cases{
      {"", "invalid duration \"\""},
      {"-", "invalid duration \"-\""},
      {"30", "missing unit in duration \"30\""},
      {"s", "invalid duration \"s\""},
      {".s", "invalid duration \".s\""},
      {"1d", "unknown unit \"d\" in duration \"1d\""},
      {"1S", "unknown unit \"S\" in duration \"1S\""},
      {"1h 2m", "unknown unit \"h \" in duration \"1h 2m\""},
      {"9223372036854775808ns", "invalid duration \"9223372036854775808ns\""},
      {"3000000h", "invalid duration \"3000000h\""},
  };
  for (const auto& [text, error] : cases) {
    auto d = ParseDuration(text);
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error().Text(), error);
  }
}

TEST(Duration, FormatsTheWayItParses) {
  // From a minute upwards the smaller units are written even when zero, as in "1h0m0s". Below a
  // second one unit with a fraction is used, so 1500ns becomes 1.5 microseconds.
  const std::vector<std::pair<nanoseconds, const char*>> cases{
      {0ns, "0s"},
      {10ns, "10ns"},
      {1500ns, "1.5\u00b5s"},
      {250ms, "250ms"},
      {3500ms, "3.5s"},
      {90s, "1m30s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3500ms, "1h2m3.5s"},
      {-90s, "-1m30s"},
      {1s + 1ns, "1.000000001s"},
  };
  for (const auto& [d, text] : cases) {
    EXPECT_EQ(FormatDuration(d), text);
    EXPECT_EQ(ParseDuration(FormatDuration(d)), d);
  }
  // The minimum has no positive counterpart in 64 bits, so formatting cannot simply negate it.
  EXPECT_EQ(ParseDuration(FormatDuration(nanoseconds::min())), nanoseconds::min());
}

}  // namespace
}  // namespace korvane
