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
  const Case cases[] = {
      {"", true},        {"FromRS_DHS", true},   {"md030a-sent.ok", true}, {"a b", false},
      {"a/b", false},    {"a:b", false},         {"a,b", false},           {"tab\there", false},
      {"line\n", false}, {"caf\xc3\xa9", false}, {"{{.Service}}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidName(c.name), c.valid) << c.name;
}

TEST(Names, ReplaceInvalidCharactersReplacesEachRunOnce) {
  EXPECT_EQ(ReplaceInvalidCharacters("a b/c", "_"), "a_b_c");
  EXPECT_EQ(ReplaceInvalidCharacters("a /b", "_"), "a_b");
  EXPECT_EQ(ReplaceInvalidCharacters("/status/:device", "_"), "_status_device");
  // A multi-byte character is one run, however many bytes it has.
  EXPECT_EQ(ReplaceInvalidCharacters("x\xc3\xa9\xe2\x82\xacy", "_"), "x_y");
  EXPECT_EQ(ReplaceInvalidCharacters("ok-1.2_3", "_"), "ok-1.2_3");
  EXPECT_EQ(ReplaceInvalidCharacters("", "_"), "");
}

TEST(Prefix, GetNameJoinsWithUnderscore) {
  EXPECT_EQ(GetName(PrefixFromKavu, "HTTP"), "FromKAVU_HTTP");
  EXPECT_EQ(GetName(PrefixToKavu, "Korvane"), "ToKAVU_Korvane");
  EXPECT_EQ(GetName(PrefixFromRS, "DHS"), "FromRS_DHS");
  EXPECT_EQ(GetName(PrefixToRS, std::string("DHS"), "x"), "ToRS_DHS_x");
  EXPECT_EQ(GetName(PrefixToRS), "ToRS");
}

TEST(Units, TextsAreExact) {
  EXPECT_EQ(String(MetricUnknown), "unknown");
  EXPECT_EQ(String(MetricStats), "stats");
  EXPECT_EQ(String(MetricHistogram), "histogram");
  EXPECT_EQ(String(NoUnit), "");
  EXPECT_EQ(String(UnitKilobit), "Kb");
  EXPECT_EQ(String(UnitKilobyte), "kB");
  EXPECT_EQ(String(UnitSeconds), "S");
  EXPECT_EQ(String(UnitMilliseconds), "ms");
  EXPECT_EQ(String(UnitMinutes), "Min");
  EXPECT_EQ(String(NoRate), "");
  EXPECT_EQ(String(RatePerHour), "/h");
  EXPECT_EQ(String(AggregateP95), "P95");
  EXPECT_EQ(String(AggregateCount), "Count");
  EXPECT_EQ(Duration(NoRate), std::chrono::minutes(1));
  EXPECT_EQ(Duration(RatePerSecond), std::chrono::seconds(1));
  EXPECT_EQ(Duration(RatePerHour), std::chrono::hours(1));
  EXPECT_EQ(Duration(defaultRate), std::chrono::minutes(1));
}

}  // namespace
}  // namespace korvane::chainmonitoring
