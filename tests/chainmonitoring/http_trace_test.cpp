/*
 * Checks the timing of HTTP client requests and the path patterns that shape histogram titles. A
 * trace is told of the phases of a request in order, from DNSStart or ConnectStart to GotConn; End
 * then takes the duration, chooses a title from the base name, the matched pattern and the status
 * class, and appends whole milliseconds to that histogram in the global store. Restart makes the
 * trace ready for another request. Time comes from a hand-moved source, while the store is shared
 * by the process and therefore reset around the fixture's tests.
 */
#include "chainmonitoring/http_trace.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/testing.hpp"
#include "logging/testing.hpp"

namespace korvane::chainmonitoring {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A steady clock that moves only when the test says so.
class ManualTime {
 public:
  void Advance(nanoseconds d) { now_.fetch_add(d.count()); }
  // The function refers to this object, so a trace using it must be gone before the ManualTime is.
  HTTPClientTrace::TimeSource Source() {
    return [this] {
      // The trace reports a missing start or end as a zero time, so the clock begins at 100 hours;
      // a phase recorded before the first Advance would otherwise look as if it had not happened.
      return HTTPClientTrace::TimePoint(std::chrono::hours(100) + nanoseconds(now_.load()));
    };
  }

 private:
  std::atomic<std::int64_t> now_{0};
};

class HTTPTraceTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTesting(); }
  void TearDown() override { ResetForTesting(); }

  // Without a matcher the title gets no path part, only the status class. The title is expected to
  // be valid, so tests of bad titles call WithClientTrace directly.
  std::unique_ptr<HTTPClientTrace> Trace(std::string_view title = "ToKAVU_Korvane",
                                         std::shared_ptr<const PathPatternMatcher> pm = nullptr) {
    auto created = WithPatternMatchingClientTrace(title, std::move(pm), time_.Source());
    EXPECT_TRUE(created.has_value()) << created.error().Text();
    return created ? std::move(*created) : nullptr;
  }

  // Every histogram in the store with its samples.
  static std::map<std::string, std::vector<double>> Histograms() {
    std::map<std::string, std::vector<double>> found;
    (void)StoreInstance().ForEachMetric(
        [&](std::string_view, const Identifiable& metric) -> Status {
          if (metric.GetMetricType() == kMetricHistogram) {
            // The store hands out const references, but reading the samples also removes expired
            // ones, hence the cast. The reference dynamic_cast throws if the reported type and the
            // real class ever disagree.
            auto& h = const_cast<HistogramMetric&>(dynamic_cast<const HistogramMetric&>(metric));
            // The key is the title without the check name. That is unambiguous here because these
            // tests never call Configure, so a title exists under one check name only.
            found[h.GetTitle()] = h.GetValues();
          }
          return {};
        });
    return found;
  }

  logging::LogCapture logs_{logging::Level::kError};
  ManualTime time_;
};

TEST_F(HTTPTraceTest, DurationRunsFromTheEarliestRecordedPhase) {
  {  // host name looked up: from the lookup start
    auto t = Trace();
    // Time before the first phase is not part of the request: these 3 ms are left out and the
    // result is 5 + 2 + 10 = 17 ms.
    time_.Advance(milliseconds(3));
    t->DNSStart();
    time_.Advance(milliseconds(5));
    t->DNSDone();
    t->ConnectStart();
    time_.Advance(milliseconds(2));
    t->ConnectDone();
    t->GotConn();
    time_.Advance(milliseconds(10));
    ASSERT_TRUE(t->End(204, "/"));
    EXPECT_EQ(t->GetDuration().value(), milliseconds(17));
  }
  {  // reused connection: no lookup, no attempt, from the moment it got the connection
    auto t = Trace();
    // The wait of 4 ms before the connection is handed over does not count, which leaves 6 ms.
    time_.Advance(milliseconds(4));
    t->GotConn();
    time_.Advance(milliseconds(6));
    ASSERT_TRUE(t->End(200, "/"));
    EXPECT_EQ(t->GetDuration().value(), milliseconds(6));
  }
  {  // IP literal: from the first attempt; a second attempt does not move the start
    auto t = Trace();
    t->ConnectStart();
    time_.Advance(milliseconds(2));
    t->ConnectDone();
    // Were the start moved to this second attempt, the result would be 4 ms; counted from the
    // first it is 2 + 3 + 1 = 6 ms.
    t->ConnectStart();
    time_.Advance(milliseconds(3));
    t->ConnectDone();
    t->GotConn();
    time_.Advance(milliseconds(1));
    ASSERT_TRUE(t->End(200, "/"));
    EXPECT_EQ(t->GetDuration().value(), milliseconds(6));
  }
}

TEST_F(HTTPTraceTest, DurationNeedsAnEndAndAStart) {
  auto t = Trace();
  t->GotConn();
  EXPECT_EQ(t->GetDuration().error().Text(), "cannot calculate duration from zero end time");

  // With no phase reported there is nothing to measure from, so End fails and leaves the store
  // without a histogram.
  auto silent = Trace();
  EXPECT_EQ(silent->End(200, "/").error().Text(), "cannot calculate duration from zero start time");
  EXPECT_TRUE(Histograms().empty());
}

TEST_F(HTTPTraceTest, EndRecordsWholeMillisecondsInTheStatusClassHistogram) {
  auto t = Trace();
  t->GotConn();
  // Milliseconds are cut off, not rounded: 1.9 ms is stored as 1.0.
  time_.Advance(microseconds(1900));
  ASSERT_TRUE(t->End(204, "/api/status"));
  EXPECT_TRUE(t->IsSuccess());
  EXPECT_EQ(Histograms(),
            (std::map<std::string, std::vector<double>>{{"ToKAVU_Korvane_2xx", {1.0}}}));
  EXPECT_EQ(Histogram("ToKAVU_Korvane_2xx")->GetUnit(), kUnitMilliseconds);

  struct Case {
    int status;
    const char* histogram;
    bool success;
  };
  // The rows are the edges of the three recorded classes, so an off-by-one in a range would put a
  // value in the wrong histogram or in none.
  const Case cases[] = {{200, "ToKAVU_Korvane_2xx", true},  {299, "ToKAVU_Korvane_2xx", true},
                        {400, "ToKAVU_Korvane_4xx", false}, {499, "ToKAVU_Korvane_4xx", false},
                        {500, "ToKAVU_Korvane_5xx", false}, {599, "ToKAVU_Korvane_5xx", false}};
  for (const auto& c : cases) {
    auto each = Trace();
    each->GotConn();
    time_.Advance(milliseconds(7));
    ASSERT_TRUE(each->End(c.status, "/"));
    EXPECT_EQ(each->IsSuccess(), c.success) << c.status;
    // Samples are kept in order of arrival, so the last one belongs to this request; the 2xx
    // histogram already holds the 1.0 from above.
    EXPECT_EQ(Histograms()[c.histogram].back(), 7.0) << c.status;
  }
}

// A sender keeps one trace and restarts it for each request: nothing of one request leaks into
// the next, and each request lands in its own status class.
TEST_F(HTTPTraceTest, RestartedTraceTimesEachRequestAfresh) {
  auto t = Trace();
  t->DNSStart();
  time_.Advance(milliseconds(5));
  t->GotConn();
  time_.Advance(milliseconds(5));
  ASSERT_TRUE(t->End(204, "/"));
  EXPECT_TRUE(t->IsSuccess());

  // Restart must clear the end time and the success flag along with the phases, or a caller asking
  // too early would get the answer of the previous request.
  t->Restart();
  EXPECT_EQ(t->GetDuration().error().Text(), "cannot calculate duration from zero end time");
  EXPECT_FALSE(t->IsSuccess());
  // A lookup start left over from the first request would show here: 10 + 100 + 3 = 113 ms would
  // be recorded in place of 3.
  time_.Advance(milliseconds(100));
  t->GotConn();  // reused connection: no lookup this time, so t0 must not survive the restart
  time_.Advance(milliseconds(3));
  ASSERT_TRUE(t->End(503, "/"));
  EXPECT_FALSE(t->IsSuccess());

  t->Restart();
  // The idle millisecond after the restart is not counted, so this request adds 4.0 behind the
  // first request's 10.0.
  time_.Advance(milliseconds(1));
  t->GotConn();
  time_.Advance(milliseconds(4));
  ASSERT_TRUE(t->End(200, "/"));
  EXPECT_EQ(Histograms(), (std::map<std::string, std::vector<double>>{
                              {"ToKAVU_Korvane_2xx", {10.0, 4.0}}, {"ToKAVU_Korvane_5xx", {3.0}}}));

  // After a reset of chain monitoring the kept trace records into the new store.
  ResetForTesting();
  // The kept trace may not hold on to its old histogram: the new one must contain 2.0 alone, and
  // its unit has to be set again since it is a new object.
  t->Restart();
  t->GotConn();
  time_.Advance(milliseconds(2));
  ASSERT_TRUE(t->End(200, "/"));
  EXPECT_EQ(Histograms(),
            (std::map<std::string, std::vector<double>>{{"ToKAVU_Korvane_2xx", {2.0}}}));
  EXPECT_EQ(Histogram("ToKAVU_Korvane_2xx")->GetUnit(), kUnitMilliseconds);
}

// Success and recording are separate answers. End refuses 100 and 199 because 1xx has no
// histogram, yet IsSuccess is true for them, so the status must be judged before the error is
// returned; a 3xx is neither recorded nor a success.
TEST_F(HTTPTraceTest, StatusOutsideTheRecordedClassesRecordsNothing) {
  struct Case {
    int status;
    bool success;
  };
  for (const Case c :
       {Case{100, true}, Case{199, true}, Case{302, false}, Case{304, false}, Case{600, false}}) {
    auto t = Trace();
    t->GotConn();
    time_.Advance(milliseconds(2));
    const Status ended = t->End(c.status, "/");
    ASSERT_FALSE(ended) << c.status;
    EXPECT_EQ(ended.error().Text(), fmt::format("not interested in response code {}", c.status));
    EXPECT_EQ(t->IsSuccess(), c.success) << c.status;
  }
  EXPECT_TRUE(Histograms().empty());
}

// Dots, dashes and underscores are allowed, a space or slash is not. An empty title is refused
// with the same message, although a plain metric accepts one.
TEST_F(HTTPTraceTest, TitleMustBeAValidNonEmptyName) {
  for (const char* title : {"To RS", "", "ToKAVU/x"}) {
    auto created = WithClientTrace(title);
    ASSERT_FALSE(created) << title;
    EXPECT_EQ(created.error().Text(),
              fmt::format("invalid title name '{}', contains spaces or special characters", title));
  }
  EXPECT_TRUE(WithClientTrace("ToKAVU_Korvane-1.0"));
}

// Titles are built from the pattern and not from the path, so requests for different devices share
// one histogram: "/status/dhs" matches "/status/:device" and becomes "T_status_device_5xx". The
// slashes, the colon and the star turn into separators, and surplus ones are removed.
TEST_F(HTTPTraceTest, MatchedPatternBecomesPartOfTheTitle) {
  auto pm = std::make_shared<PathPatternMatcher>();
  ASSERT_TRUE(pm->AddPattern("/status/:device"));
  ASSERT_TRUE(pm->AddPattern("/files/*"));
  // Being added last, this pattern is tried first, but it matches the bare root only and so does
  // not hide the other two.
  ASSERT_TRUE(pm->AddPattern("/"));

  auto status = Trace("T", pm);
  status->GotConn();
  ASSERT_TRUE(status->End(503, "/status/dhs"));
  auto files = Trace("T", pm);
  files->GotConn();
  ASSERT_TRUE(files->End(200, "/files/a/b.txt"));
  auto root = Trace("T", pm);  // "/" leaves nothing to add
  root->GotConn();
  ASSERT_TRUE(root->End(404, "/"));

  auto unmatched = Trace("T", pm);
  // A path without a pattern makes End fail even for a good status, and no title for it appears in
  // the list below.
  unmatched->GotConn();
  EXPECT_EQ(unmatched->End(200, "/other/x").error().Text(),
            "path \"/other/x\" cannot be matched to a pattern");

  std::vector<std::string> titles;
  // The map iterates in sorted order, so the expected titles are alphabetical and not in the order
  // of the requests.
  for (const auto& [title, values] : Histograms()) titles.push_back(title);
  EXPECT_EQ(titles, (std::vector<std::string>{"T_4xx", "T_files_2xx", "T_status_device_5xx"}));
}

// The first hit counts, even if a more exact pattern was added earlier: "/a/b" finds "/a/:x" when
// that was added last. Exact patterns therefore belong after general ones.
TEST(PathPatternMatcher, TriesPatternsFromTheLastAdded) {
  auto matcher = [](std::initializer_list<const char*> patterns) {
    PathPatternMatcher pm;
    // A lambda that returns a value cannot use ASSERT_TRUE, which leaves through a bare return, so
    // a refused pattern is reported and the loop goes on.
    for (const char* p : patterns) EXPECT_TRUE(pm.AddPattern(p)) << p;
    return pm;
  };
  const PathPatternMatcher specific_last = matcher({"/a/:x", "/a/b"});
  const PathPatternMatcher specific_first = matcher({"/a/b", "/a/:x"});
  EXPECT_EQ(specific_last.GetMatch("/a/b").value(), "/a/b");
  EXPECT_EQ(specific_first.GetMatch("/a/b").value(), "/a/:x");
  EXPECT_EQ(specific_last.GetMatch("/a/c").value(), "/a/:x");
  EXPECT_EQ(specific_first.GetMatch("/a/c").value(), "/a/:x");
  EXPECT_EQ(specific_last.GetMatch("/a").error().Text(),
            "path \"/a\" cannot be matched to a pattern");
  EXPECT_FALSE(specific_first.GetMatch("/a"));
}

// Pattern and path are compared segment by segment and must have equally many, unless the pattern
// ends in "*", which takes whatever remains. Letter case matters, and an empty path is not the
// same as "/".
TEST(PathPatternMatcher, SegmentRules) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"/a/:x", "/a/", true},            // a parameter matches an empty segment
      {"/a/:x", "/a/b/c", false},        // but only one
      {"/a/:x/c", "/a/b/c", true},       //
      {"/files/*", "/files/a/b", true},  //
      {"/files/*", "/files/", true},     // "*" needs the "/" after the fixed part, nothing more
      {"/files/*", "/files", false},     //
      {"/files/*", "/filesx/a", false},  //
      {"/a/b", "/a/b/", false},          // a trailing "/" is one more segment
      {"/a/b", "/A/b", false},           //
      {"/", "/", true},                  //
      {"/", "", false},                  //
  };
  for (const auto& c : cases) {
    // A new matcher for each row keeps the patterns of earlier rows from producing a match.
    PathPatternMatcher pm;
    ASSERT_TRUE(pm.AddPattern(c.pattern));
    EXPECT_EQ(pm.GetMatch(c.path).has_value(), c.match) << c.pattern << " vs " << c.path;
  }
}

TEST(PathPatternMatcher, AddPatternRejectsWhatCannotMatchAPath) {
  PathPatternMatcher pm;
  EXPECT_EQ(pm.AddPattern("").error().Text(), "invalid path pattern '': empty");
  EXPECT_EQ(pm.AddPattern("a/b").error().Text(),
            "invalid path pattern 'a/b': must begin with \"/\"");
  for (const char* p : {"/a/*/b", "/a/b*", "/*x"}) {
    EXPECT_EQ(
        pm.AddPattern(p).error().Text(),
        fmt::format("invalid path pattern '{}': \"*\" may only be the whole last segment", p));
  }
  // A refused pattern must leave the matcher as it was; a half-added one could match paths later.
  EXPECT_TRUE(pm.Patterns().empty());
}

// Runs of "_" shrink to one and those at the ends disappear, so "__a__b__" becomes "a_b". Input
// made of separators alone becomes empty, which is how a root pattern ends up adding nothing to a
// title.
TEST(RemoveExtraSeparators, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"_", ""},
      {"__", ""},
      {"__a__b__", "a_b"},
      {"_status_device", "status_device"},
      {"_files_", "files"},
      {"a_", "a"},
      {"a", "a"},
      {"a__b", "a_b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RemoveExtraSeparators(in), out) << in;
}

}  // namespace
}  // namespace korvane::chainmonitoring
