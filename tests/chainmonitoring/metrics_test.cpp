/*
 * Checks the rate and gauge metrics on their own, without a store or spooler: how they are built
 * from a title and subtitle, how values are changed, and the text lines that MarshalLines returns.
 * A line consists of the kind with an optional unit, the name, the value and an optional
 * threshold. A metric that was never given a value returns no line, which keeps "not measured"
 * apart from zero. The small helpers at the top turn the fallible constructors into plain pointers
 * for names expected to be valid.
 */
#include "chainmonitoring/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace korvane::chainmonitoring {
namespace {

using Lines = std::vector<std::string>;

// A refused name is reported as a failure and gives null, so tests of bad names call NewRate
// itself. A threshold of 0 means that none is written.
std::shared_ptr<RateMetric> Rate(std::string_view title, std::string_view subtitle = {},
                                 std::uint64_t threshold = 0) {
  auto created = NewRate(title, subtitle, threshold);
  EXPECT_TRUE(created.has_value());
  return created.value_or(nullptr);
}

// Without a formatter the value is written with one decimal.
std::shared_ptr<GaugeMetric> Gauge(std::string_view title, std::string_view subtitle = {},
                                   double threshold = 0,
                                   std::optional<FloatFormatter> formatter = {}) {
  auto created = NewGauge(title, subtitle, threshold, formatter);
  EXPECT_TRUE(created.has_value());
  return created.value_or(nullptr);
}

// A subtitle adds "multi," and joins the name with a comma. Of several WithRate calls the first
// one counts, as the row with minute and hour shows. Negative increments are skipped, so 3, -5 and
// 4 add up to 7, and a metric that has received nothing else stays unset and silent.
TEST(MetricLines, RateTable) {
  struct Case {
    const char* title;
    const char* subtitle;
    std::uint64_t threshold;
    std::vector<UnitRate> rates;  // WithRate calls, in order
    std::vector<std::int64_t> increments;
    Lines expected;
  };
  const Case cases[] = {
      {"ToRS_DHS", "", 0, {}, {120}, {"rate ToRS_DHS 120"}},
      {"ToRS_DHS", "md030a_sent_ok", 0, {}, {120}, {"multi,rate ToRS_DHS,md030a_sent_ok 120"}},
      {"X", "", 0, {kRatePerMinute}, {1}, {"rate:/m X 1"}},
      {"X", "x", 0, {kRatePerMinute, kRatePerHour}, {1}, {"multi,rate:/m X,x 1"}},
      {"X", "", 0, {kRatePerSecond}, {1}, {"rate:/s X 1"}},
      {"X", "", 0, {}, {}, {}},                    // never incremented: no line
      {"X", "", 0, {}, {0}, {"rate X 0"}},         // an increment by 0 sets it
      {"X", "", 0, {kRatePerMinute}, {-5}, {}},    // a negative increment does not
      {"X", "", 0, {}, {3, -5, 4}, {"rate X 7"}},  // and changes nothing
      {"X", "", 7, {}, {1}, {"rate X 1 7"}},
      {"", "", 0, {}, {1}, {"rate  1"}},
  };
  for (const auto& c : cases) {
    auto r = Rate(c.title, c.subtitle, c.threshold);
    // Units are applied in the listed order before counting, since the row with two of them
    // depends on which came first.
    for (UnitRate unit_rate : c.rates) r->WithRate(unit_rate);
    for (std::int64_t n : c.increments) r->IncrementBy(n);
    EXPECT_EQ(r->MarshalLines(), c.expected) << c.title << "," << c.subtitle;
  }
}

// The formatter applies to the value only: with three decimals 1.23456 becomes "1.235", while the
// threshold beside it is still "5.0". A formatter of 0 does not mean no decimals but plain "%f",
// so 1.5 is written with six. NaN differs from 0 in a comparison and is therefore written as a
// threshold.
TEST(MetricLines, GaugeTable) {
  struct Case {
    const char* subtitle;
    double threshold;
    std::optional<FloatFormatter> formatter;
    std::vector<Unit> units;  // WithUnit calls, in order
    std::optional<double> value;
    Lines expected;
  };
  const Case cases[] = {
      {"", 0, {}, {}, 12.34, {"gauge G 12.3"}},
      {"", 0, {}, {}, 2, {"gauge G 2.0"}},
      {"", 0, {}, {}, 0.25, {"gauge G 0.2"}},  // correctly rounded, half to even
      {"", 0, {}, {}, -0.04, {"gauge G -0.0"}},
      {"s", 0, {}, {kUnitMilliseconds, kUnitSeconds}, 1, {"multi,gauge:ms G,s 1.0"}},
      {"", 0, {}, {kUnitKilobyte}, 1, {"gauge:kB G 1.0"}},
      {"", 5, {}, {}, 1, {"gauge G 1.0 5.0"}},
      {"", std::nan(""), {}, {}, 1, {"gauge G 1.0 nan"}},  // NaN counts as a threshold
      {"", 5, FloatFormatter(3), {}, 1.23456, {"gauge G 1.235 5.0"}},
      {"", 0, FloatFormatter(0), {}, 1.5, {"gauge G 1.500000"}},
      {"", 0, {}, {}, std::nullopt, {}},  // never set: no line
  };
  for (const auto& c : cases) {
    auto g = Gauge("G", c.subtitle, c.threshold, c.formatter);
    for (Unit unit : c.units) g->WithUnit(unit);
    // A row without a value skips the call altogether; setting 0 instead would produce a line.
    if (c.value) g->SetValue(*c.value);
    const Lines lines = g->MarshalLines();
    // The -1 stands in the failure message for the row that has no value and is not passed to the
    // gauge.
    EXPECT_EQ(lines, c.expected) << (c.value ? *c.value : -1);
  }
}

// The subtitle follows the same rule as the title, and the message quotes both, since either may
// be the cause. Empty names are valid for both.
TEST(MetricConstruction, NamesAreValidated) {
  auto bad = NewRate("a b", "");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(),
            "invalid title, contains spaces or special characters: title 'a b', subtitle ''");
  EXPECT_FALSE(NewRate("T", "a/b").has_value());
  EXPECT_FALSE(NewGauge("T", "a:b").has_value());
  EXPECT_TRUE(NewRate("", "").has_value());
  EXPECT_TRUE(NewRate("T", "a-b.c").has_value());
}

// The title is the joined form used in output, while the identifier keeps the parts separate;
// without a subtitle it has one element and not an empty second one.
TEST(MetricIdentity, TitleAndIdentifierFollowTheSubtitle) {
  auto plain = Rate("ToRS_DHS");
  auto multi = Rate("ToRS_DHS", "md030a_sent_ok");
  EXPECT_EQ(plain->GetTitle(), "ToRS_DHS");
  EXPECT_EQ(plain->GetIdentifier(), (Lines{"ToRS_DHS"}));
  EXPECT_FALSE(plain->IsMulti());
  EXPECT_EQ(multi->GetTitle(), "ToRS_DHS,md030a_sent_ok");
  EXPECT_EQ(multi->GetIdentifier(), (Lines{"ToRS_DHS", "md030a_sent_ok"}));
  EXPECT_TRUE(multi->IsMulti());
  EXPECT_EQ(multi->GetMetricType(), kMetricRate);
  EXPECT_EQ(Gauge("G")->GetMetricType(), kMetricGauge);
}

TEST(RateCounter, OverflowRestartsAtZeroAndNegativeIsIgnored) {
  auto r = Rate("X");
  r->SetValue(std::numeric_limits<std::uint64_t>::max());
  // Adding 1 to the largest 64-bit value gives 0, and counting carries on from there: the next 10
  // make the value 10, and the -3 after it is ignored.
  r->Increment();
  EXPECT_EQ(r->GetValue(), 0U);
  r->IncrementBy(10);
  r->IncrementBy(-3);
  EXPECT_EQ(r->GetValue(), 10U);
  // One below the maximum plus 1 still fits, so the counter may not restart early.
  r->SetValue(std::numeric_limits<std::uint64_t>::max() - 1);
  r->IncrementBy(1);
  EXPECT_EQ(r->GetValue(), std::numeric_limits<std::uint64_t>::max());
}

TEST(RateCounter, ConcurrentIncrementsAllCount) {
  auto r = Rate("X");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The threads use r by reference, so they have to be joined before it goes out of scope, and
    // before the value is read. A lost update would leave less than 4 * 10000 = 40000.
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) r->Increment();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(r->GetValue(), 40000U);
}

TEST(FloatFormatter, FormatString) {
  // Zero is a special case: the precision is left out entirely, and "%f" then writes six decimals.
  EXPECT_EQ(FloatFormatter(0).GetFormatString(), "%f");
  EXPECT_EQ(FloatFormatter(1).GetFormatString(), "%.1f");
  EXPECT_EQ(kDefaultFloatFormatter.GetFormatString(), "%.1f");
  EXPECT_EQ(FloatFormatter(12).GetFormatString(), "%.12f");
}

}  // namespace
}  // namespace korvane::chainmonitoring
