/*
 * Pins the exact text the log formatter gives for timestamps, function and file names, JSON and
 * text values, and whole lines. Local time depends on the TZ variable of the process, so the tests
 * that format times hold a ScopedTimeZone, directly or through their fixture. The table tests use
 * EXPECT, so one wrong row does not hide the others, and print the input of a row that fails.
 */
#include "logging/detail/format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace korvane::logging::detail {
namespace {

using namespace std::chrono;

// 2025-05-09T11:11:01.042 UTC
const TimePoint kTime = sys_days{year{2025} / May / 9} + 11h + 11min + 1s + 42ms;
// 2040-07-01T12:30:05.250 UTC, beyond the range of a 32-bit time_t
const TimePoint kAfter2038 = sys_days{year{2040} / July / 1} + 12h + 30min + 5s + 250ms;

// The zone belongs to the whole process, so objects that overlap must nest: the inner one puts
// back the outer one's value before the outer one ends.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // Copied because setenv may invalidate what getenv returned. The tzset after the change is
    // needed since localtime_r alone need not notice a new TZ.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    // A variable that was not set is removed again, which brings back the system's own zone.
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(Timestamp, LocalTimeWithOffset) {
  struct Case {
    const char* tz;
    TimePoint time;
    bool millis;
    const char* want;
  };
  // In these POSIX rules the sign counts westwards, so CET-1 is east of UTC: 11:11 plus one hour,
  // plus one for summer, is 13:11 and +02:00. Going back 120 days lands on 9 January, hence 12:11.
  // The 2106 row lies past the end of an unsigned 32-bit count of seconds as well.
  const Case cases[] = {
      {"UTC0", kTime, true, "2025-05-09T11:11:01.042Z"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kTime, true, "2025-05-09T13:11:01.042+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kTime - days{120}, true, "2025-01-09T12:11:01.042+01:00"},
      {"EST5", kTime, true, "2025-05-09T06:11:01.042-05:00"},
      {"IST-5:30", kTime, true, "2025-05-09T16:41:01.042+05:30"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kTime, false, "2025-05-09T13:11:01+02:00"},
      {"UTC0", kTime - 42ms, true, "2025-05-09T11:11:01.000Z"},
      {"UTC0", kTime + 957ms, true, "2025-05-09T11:11:01.999Z"},
      // Past 2038-01-19T03:14:07Z, where a 32-bit time_t (armhf) ends; summer and winter time
      // still follow the zone's rules.
      {"UTC0", kAfter2038, true, "2040-07-01T12:30:05.250Z"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kAfter2038, true, "2040-07-01T14:30:05.250+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kAfter2038 + days{180}, false, "2040-12-28T13:30:05+01:00"},
      {"EST5EDT,M3.2.0,M11.1.0", sys_days{year{2106} / March / 1} + 10h, false,
       "2106-03-01T05:00:00-05:00"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone tz(c.tz);
    EXPECT_EQ(FormatTimestamp(c.time, c.millis), c.want) << c.tz;
  }
}

TEST(RotationTimestamp, UTCAndParsesBack) {
  // Two hours off UTC on this date, so a name made from local time would read 13-11-01 and fail.
  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(RotationTimestamp(kTime), "2025-05-09T11-11-01.042");
  EXPECT_EQ(ParseRotationTimestamp("2025-05-09T11-11-01.042"), kTime);
  EXPECT_EQ(RotationTimestamp(kAfter2038), "2040-07-01T12-30-05.250");
  EXPECT_EQ(ParseRotationTimestamp("2040-07-01T12-30-05.250"), kAfter2038);
  EXPECT_EQ(ParseRotationTimestamp("1960-02-29T00-00-00.000"),
            sys_days{year{1960} / February / 29});
  // The whole string must fit: wrong separators, missing milliseconds, month 13 or a stray letter
  // give an empty result.
  for (const char* bad :
       {"", "2025-05-09T11:11:01.042", "2025-05-09T11-11-01", "2025-13-09T11-11-01.042",
        "2025-05-09T11-11-01.04x", "x2025-05-09T11-11-01.042",
        // beyond what the clock can hold: no file of this system's, and no overflow
        "9999-12-31T23-59-59.999", "0000-01-01T00-00-00.000"}) {
    EXPECT_FALSE(ParseRotationTimestamp(bad)) << bad;
  }
}

TEST(FunctionDisplayName, DropsReturnTypeAndParameters) {
  // Simple cuts fail here: return types can hold spaces, operator bool has one inside the name,
  // operator() has parentheses that are not parameters, and operator< has a bracket without a
  // partner. Parameters in the middle go too, so run(int)::<lambda(int, int)> becomes
  // run::{lambda}.
  const std::pair<const char*, const char*> cases[] = {
      {"korvane::Status korvane::app::startupService()", "korvane::app::startupService"},
      {"int main()", "main"},
      {"void korvane::logging::{anonymous}::helper(int, const std::string&)",
       "korvane::logging::{anonymous}::helper"},
      {"int korvane::A::get() const", "korvane::A::get"},
      {"korvane::A::A(int)", "korvane::A::A"},
      {"korvane::A::~A()", "korvane::A::~A"},
      {"void korvane::Box<T>::put(T) [with T = int]", "korvane::Box<T>::put"},
      {"std::vector<std::pair<int, int> > korvane::pairs()", "korvane::pairs"},
      {"korvane::app::run(int)::<lambda(int, int)>", "korvane::app::run::{lambda}"},
      {"bool korvane::A::operator<(const korvane::A&) const", "korvane::A::operator<"},
      {"void korvane::A::operator()(int)", "korvane::A::operator()"},
      {"korvane::A::operator bool() const", "korvane::A::operator bool"},
      {"std::ostream& korvane::operator<<(std::ostream&, const korvane::A&)",
       "korvane::operator<<"},
      // clang writes anonymous namespaces and lambdas its own way; the name reads the same
      {"void korvane::logging::(anonymous namespace)::helper(int)",
       "korvane::logging::{anonymous}::helper"},
      {"auto korvane::app::run(int)::(anonymous class)::operator()(int, int) const",
       "korvane::app::run::{lambda}"},
  };
  for (const auto& [pretty, want] : cases) EXPECT_EQ(FunctionDisplayName(pretty), want) << pretty;
}

TEST(FileDisplayName, PathBelowSrc) {
  // Everything up to and including src/ is cut; a path without that directory stays whole.
  EXPECT_EQ(FileDisplayName("/work/main/src/app/main.cpp", 42), "app/main.cpp:42");
  EXPECT_EQ(FileDisplayName("src/udp/listener.cpp", 7), "udp/listener.cpp:7");
  EXPECT_EQ(FileDisplayName("/work/main/tests/x_test.cpp", 3), "/work/main/tests/x_test.cpp:3");
}

std::string JSON(std::string_view s) {
  std::string out;
  AppendJSONString(out, s);
  return out;
}

TEST(JSONString, EscapesHTMLControlAndInvalidBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", R"("plain text")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"ä€😀", "\"ä€😀\""},
      {"a\u2028b\u2029", R"("a\u2028b\u2029")"},
      {"\xff", R"("\ufffd")"},
      {"x\xc3", R"("x\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate is not UTF-8
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong form
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(JSON(in), want) << in;
}

std::string Text(std::string_view s) {
  std::string out;
  AppendTextValue(out, s);
  return out;
}

TEST(TextValue, BareOrQuotedWithEscapes) {
  // An empty value stays bare, while a space, an equals sign or a colon brings quotes. Unlike in
  // JSON, an invalid byte stays readable as \xff and 0x7f is escaped. A code point above U+FFFF
  // takes \U with eight digits.
  const std::pair<std::string, std::string> cases[] = {
      {"plain-._/@^+09AZaz", "plain-._/@^+09AZaz"},
      {"", ""},
      {"two words", R"("two words")"},
      {"a=b", R"("a=b")"},
      {"k:v", R"("k:v")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"\t\n\a\v\r\f\b", R"("\t\n\a\v\r\f\b")"},
      {"\x01\x7f", R"("\x01\x7f")"},
      {"ä€", "\"ä€\""},
      {"\xff!", R"("\xff!")"},
      {"\u00a0\u200b\u2028", R"("\u00a0\u200b\u2028")"},
      {"\U000E0001", R"("\U000e0001")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Text(in), want) << in;
}

class LineFormatTest : public ::testing::Test {
 protected:
  ScopedTimeZone tz_{"UTC0"};
};

TEST_F(LineFormatTest, JSONKeysInByteOrder) {
  // Fields and fixed keys are sorted together. In byte order @ (0x40) comes just before A (0x41),
  // and capitals before small letters, so Alpha lands between @timestamp and error.
  const std::vector<Field> fields = {{"zeta", "1"}, {"error", "bad <input>"}, {"Alpha", "x"}};
  const EntryView e{Level::kError, "boom", fields, "korvane::app::run", "app/run.cpp:12", kTime};
  EXPECT_EQ(
      FormatLine(LineFormat::kJSON, e),
      R"({"@timestamp":"2025-05-09T11:11:01.042Z","Alpha":"x","error":"bad \u003cinput\u003e",)"
      R"("file":"app/run.cpp:12","func":"korvane::app::run","level":"error",)"
      R"("message":"boom","zeta":"1"})"
      "\n");
}

TEST_F(LineFormatTest, FieldsThatReuseFixedKeysAreRenamedAndLastValueWins) {
  const std::vector<Field> fields = {{"level", "x"}, {"k", "1"}, {"k", "2"}, {"msg", "m"}};
  const EntryView e{Level::kWarning, "w", fields, "f", "g:1", kTime};
  // The JSON key for the message is message, so msg keeps its name here; in the text form below it
  // collides and becomes fields.msg. Sorting goes by the new names.
  EXPECT_EQ(FormatLine(LineFormat::kJSON, e),
            R"({"@timestamp":"2025-05-09T11:11:01.042Z","fields.level":"x","file":"g:1",)"
            R"("func":"f","k":"2","level":"warning","message":"w","msg":"m"})"
            "\n");
  EXPECT_EQ(FormatLine(LineFormat::kText, e),
            R"(time="2025-05-09T11:11:01.042Z" level=warning msg=w func=f file="g:1" )"
            R"(fields.level=x fields.msg=m k=2)"
            "\n");
}

TEST_F(LineFormatTest, TextFixedKeysFirstThenSortedFields) {
  const std::vector<Field> fields = {{"zeta", "z"}, {"error", "failed to send: timeout"}};
  const EntryView e{Level::kInfo,        "hello world",    fields,
                    "korvane::app::run", "app/run.cpp:12", kTime};
  EXPECT_EQ(
      FormatLine(LineFormat::kText, e),
      R"(time="2025-05-09T11:11:01.042Z" level=info msg="hello world" )"
      R"(func="korvane::app::run" file="app/run.cpp:12" error="failed to send: timeout" zeta=z)"
      "\n");
  // Differs from kText just in the time, where the 42 ms are left out.
  EXPECT_EQ(
      FormatLine(LineFormat::kDefaultText, e),
      R"(time="2025-05-09T11:11:01Z" level=info msg="hello world" )"
      R"(func="korvane::app::run" file="app/run.cpp:12" error="failed to send: timeout" zeta=z)"
      "\n");
}

}  // namespace
}  // namespace korvane::logging::detail
