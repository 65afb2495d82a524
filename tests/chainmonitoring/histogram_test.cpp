/*
 * Checks the statistics over a list of samples and the histogram metric that collects samples
 * within a sliding time window. Append stamps a sample with the injected clock, reads and later
 * appends drop what has grown too old, and MarshalLines turns the rest into four gauge lines plus
 * a count. That count runs over the whole life of the histogram and ignores expiry. Time comes
 * from a FakeClock, so ages are exact to the millisecond.
 */
#include "chainmonitoring/histogram.hpp"

#include <gtest/gtest.h>

#include "fake_clock.hpp"
#include "logging/testing.hpp"

namespace korvane::chainmonitoring {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Lines = std::vector<std::string>;

// For P95, x is 0.95 times the number of values. Twenty values give x = 19 and thus the 19th in
// sorted order; four give 3.8, so the 3rd and 4th are averaged to 3.5. An empty list yields 0 for
// the listed statistics instead of dividing by zero.
TEST(Statistics, Table) {
  std::vector<double> one_to_twenty;
  for (int i = 1; i <= 20; ++i) one_to_twenty.push_back(i);
  struct Case {
    Aggregate kind;
    std::vector<double> values;
    double expected;
  };
  const std::vector<Case> cases = {
      {kAggregateP95, one_to_twenty, 19.0},
      {kAggregateP95, {4, 2, 1, 3}, 3.5},
      {kAggregateP95, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 9.5},
      {kAggregateP95, {7}, 7.0},
      {kAggregateP95, {2, 1}, 1.5},  // x = 1.9: mean of 1st and 2nd
      {kAggregateMedian, {3, 1, 2}, 2.0},
      {kAggregateMedian, {40, 10, 30, 20}, 25.0},
      {kAggregateMedian, {7}, 7.0},
      {kAggregateAvg, {10, 20, 30, 40}, 25.0},
      {kAggregateMax, {10, 40, 30, 20}, 40.0},
      {kAggregateCount, {1, 1, 1}, 3.0},
      {kAggregateAvg, {}, 0.0},
      {kAggregateMedian, {}, 0.0},
      {kAggregateP95, {}, 0.0},
      {kAggregateMax, {}, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ComputeAggregate(c.kind, c.values), c.expected)
        << String(c.kind) << " over " << c.values.size() << " values";
  }
}

class HistogramTest : public ::testing::Test {
 protected:
  // The histogram reads time through clock_, so it must not be kept beyond the fixture. A refused
  // title is reported here and leaves the caller with a null pointer.
  std::shared_ptr<HistogramMetric> Make(std::string_view title, std::chrono::nanoseconds window) {
    auto created = NewHistogram(title, window, clock_.AsClock());
    EXPECT_TRUE(created.has_value());
    return created.value_or(nullptr);
  }
  testing::FakeClock clock_;
};

TEST_F(HistogramTest, RendersFiveLinesWithUnitAndRunningCount) {
  auto h = Make("ToKAVU_Korvane_2xx", seconds(60));
  // The first unit wins: the later call with seconds changes nothing, and the lines say "ms".
  h->WithUnit(kUnitMilliseconds).WithUnit(kUnitSeconds);
  for (double v : {30, 10, 40, 20}) h->Append(v);  // statistics do not depend on the order
  EXPECT_EQ(h->MarshalLines(), (Lines{
                                   "multi,gauge:ms ToKAVU_Korvane_2xx,Avg 25.0",
                                   "multi,gauge:ms ToKAVU_Korvane_2xx,Median 25.0",
                                   "multi,gauge:ms ToKAVU_Korvane_2xx,P95 35.0",
                                   "multi,gauge:ms ToKAVU_Korvane_2xx,Max 40.0",
                                   "multi,rate:/m ToKAVU_Korvane_2xx,Count 4",
                               }));
}

TEST_F(HistogramTest, OneSampleAndEmptyWindow) {
  auto h = Make("H", seconds(60));
  h->Append(7);
  EXPECT_EQ(h->MarshalLines(),
            (Lines{"multi,gauge H,Avg 7.0", "multi,gauge H,Median 7.0", "multi,gauge H,P95 7.0",
                   "multi,gauge H,Max 7.0", "multi,rate:/m H,Count 1"}));
  // Past the window the four statistics fall to 0.0, yet the lines are still written and Count
  // stays at 1, since it is a running total.
  clock_.Advance(seconds(61));
  EXPECT_EQ(h->MarshalLines(),
            (Lines{"multi,gauge H,Avg 0.0", "multi,gauge H,Median 0.0", "multi,gauge H,P95 0.0",
                   "multi,gauge H,Max 0.0", "multi,rate:/m H,Count 1"}));
}

TEST_F(HistogramTest, SampleExactlyOneIntervalOldIsDropped) {
  auto h = Make("H", seconds(60));
  h->Append(1);
  clock_.Advance(milliseconds(1));
  h->Append(2);
  clock_.Advance(seconds(60) - milliseconds(1));  // first sample is now exactly 60 s old
  {
    // The capture has to exist before the read, because reading is what removes the sample and
    // logs it. The logged time is when the sample was taken, not when it was dropped.
    logging::LogCapture logs(logging::Level::kTrace);
    EXPECT_EQ(h->GetValues(), (std::vector<double>{2}));
    EXPECT_TRUE(logs.Contains(logging::Level::kTrace,
                              "Removing expired value measured at 2025-05-09T11:11:01.000000Z"));
  }
  clock_.Advance(milliseconds(1));
  // The second sample was taken 1 ms later and so reaches the age of 60 s exactly here; a sample
  // is kept only while it is younger than the interval.
  EXPECT_TRUE(h->GetValues().empty());
  EXPECT_EQ(h->GetCount(), 2U);
}

TEST_F(HistogramTest, AppendDropsExpiredSamplesWithoutChangingWhatIsRead) {
  auto h = Make("H", seconds(10));
  for (int i = 0; i < 100; ++i) {
    h->Append(i);
    clock_.Advance(seconds(1));
  }
  // Only the last 10 samples are within the window; nothing older is kept even though no read
  // happened until now.
  std::vector<double> expected;
  // After the loop the clock stands at 100 s and value i was taken at i seconds. Value 90 is
  // exactly 10 s old and gone, 91 is 9 s old and stays, which leaves 91 to 99.
  for (int i = 91; i < 100; ++i) expected.push_back(i);
  EXPECT_EQ(h->GetValues(), expected);
  EXPECT_EQ(h->GetCount(), 100U);
}

TEST_F(HistogramTest, SampleCountIsCappedWhenNobodyReads) {
  // The clock stands still and the window is a day long, so no sample expires and only the cap can
  // limit memory.
  auto h = Make("H", std::chrono::hours(24));
  for (std::size_t i = 0; i < HistogramMetric::kMaxSamples + 5; ++i) {
    h->Append(static_cast<double>(i));
  }
  const auto values = h->GetValues();
  ASSERT_EQ(values.size(), HistogramMetric::kMaxSamples);
  EXPECT_EQ(values.front(), 5.0);  // the oldest went first
  EXPECT_EQ(h->GetCount(), HistogramMetric::kMaxSamples + 5);
}

TEST_F(HistogramTest, NegativeWindowExpiresEverySampleAtOnce) {
  // Even a sample of age zero is older than an interval of -1 s, so reads find nothing while the
  // running count still grows.
  auto h = Make("H", seconds(-1));
  h->Append(3);
  EXPECT_TRUE(h->GetValues().empty());
  EXPECT_EQ(h->GetCount(), 1U);
}

TEST(HistogramConstruction, TitleIsValidated) {
  auto bad = NewHistogram("To RS", std::chrono::seconds(1));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "invalid title, contains spaces or special characters: 'To RS'");
  // An empty title is accepted at this level and gives an identifier of one empty string; client
  // traces are stricter and refuse it.
  auto empty = NewHistogram("", std::chrono::seconds(1));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)->GetIdentifier(), (Lines{""}));
  EXPECT_EQ((*empty)->GetMetricType(), kMetricHistogram);
}

}  // namespace
}  // namespace korvane::chainmonitoring
