/*
 * Pins the exact strings that metric names, prefixes and units turn into, by comparing the results
 * of free functions with literals. The tests share no state and can run in any order. Expectations
 * are non-fatal, so one run reports every mismatch.
 */
#include "chainmonitoring/names.hpp"

#include <gtest/gtest.h>

#include "chainmonitoring/prefix.hpp"
#include "chainmonitoring/units.hpp"

namespace korvane::chainmonitoring {
namespace {

TEST(Names, ValidityFollowsTheAllowedSet) {
  struct Case {
    const char* name;
    bool valid;
  };
  // The empty name counts as valid, and so do letters, digits, '.', '-' and '_'; a non-ASCII
  // letter does not.
  const Case cases[] = {
      {"", true},        {"FromRS_DHS", true},   {"md030a-sent.ok", true}, {"a b", false},
      {"a/b", false},    {"a:b", false},         {"a,b", false},           {"tab\there", false},
      {"line\n", false}, {"caf\xc3\xa9", false}, {"{{.Service}}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidName(c.name), c.valid) << c.name;
}

TEST(Names, ReplaceInvalidCharactersReplacesEachRunOnce) {
  EXPECT_EQ(ReplaceInvalidCharacters("a b/c", "_"), "a_b_c");
  // Space and slash are adjacent, so they form one run and give one underscore, not two.
  EXPECT_EQ(ReplaceInvalidCharacters("a /b", "_"), "a_b");
  // A run at the start is replaced, not trimmed, and "/:" shrinks to a single underscore.
  EXPECT_EQ(ReplaceInvalidCharacters("/status/:device", "_"), "_status_device");
  // A multi-byte character is one run, however many bytes it has.
  EXPECT_EQ(ReplaceInvalidCharacters("x\xc3\xa9\xe2\x82\xacy", "_"), "x_y");
  EXPECT_EQ(ReplaceInvalidCharacters("ok-1.2_3", "_"), "ok-1.2_3");
  EXPECT_EQ(ReplaceInvalidCharacters("", "_"), "");
}

TEST(Prefix, GetNameJoinsWithUnderscore) {
  EXPECT_EQ(GetName(kPrefixFromKavu, "HTTP"), "FromKAVU_HTTP");
  EXPECT_EQ(GetName(kPrefixToKavu, "Korvane"), "ToKAVU_Korvane");
  EXPECT_EQ(GetName(kPrefixFromRS, "DHS"), "FromRS_DHS");
  EXPECT_EQ(GetName(kPrefixToRS, std::string("DHS"), "x"), "ToRS_DHS_x");
  // With no further parts the prefix stands alone, without a trailing underscore.
  EXPECT_EQ(GetName(kPrefixToRS), "ToRS");
}

TEST(Units, TextsAreExact) {
  EXPECT_EQ(String(kMetricUnknown), "unknown");
  EXPECT_EQ(String(kMetricStats), "stats");
  EXPECT_EQ(String(kMetricHistogram), "histogram");
  EXPECT_EQ(String(kNoUnit), "");
  // Kilobit and kilobyte differ only in letter case, so these texts must never be case-folded.
  EXPECT_EQ(String(kUnitKilobit), "Kb");
  EXPECT_EQ(String(kUnitKilobyte), "kB");
  EXPECT_EQ(String(kUnitSeconds), "S");
  EXPECT_EQ(String(kUnitMilliseconds), "ms");
  EXPECT_EQ(String(kUnitMinutes), "Min");
  EXPECT_EQ(String(kNoRate), "");
  EXPECT_EQ(String(kRatePerHour), "/h");
  EXPECT_EQ(String(kAggregateP95), "P95");
  EXPECT_EQ(String(kAggregateCount), "Count");
  // No rate has an empty text but still lasts one minute, the same as the default rate.
  EXPECT_EQ(Duration(kNoRate), std::chrono::minutes(1));
  EXPECT_EQ(Duration(kRatePerSecond), std::chrono::seconds(1));
  EXPECT_EQ(Duration(kRatePerHour), std::chrono::hours(1));
  EXPECT_EQ(Duration(kDefaultRate), std::chrono::minutes(1));
}

}  // namespace
}  // namespace korvane::chainmonitoring
