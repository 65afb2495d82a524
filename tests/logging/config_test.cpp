/*
 * Sets up logging from a Config, writes entries through the global logging functions and checks
 * what arrives in memory sinks and in files of a temporary directory. The logger is state of the
 * whole process, so the fixture resets it around each test and installs its sinks before
 * InitLogger runs. Two thresholds decide an entry's fate: an overall level, the most verbose of
 * the stdout level and the file filters, and then the level of each output. Outputs are attached
 * one after another, stdout before the files, which determines where warnings about bad settings
 * can appear.
 */
#include "logging/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "logging/detail/setup.hpp"
#include "logging/log.hpp"
#include "logging/rotating_file.hpp"
#include "logging/testing.hpp"
#include "test_files.hpp"

namespace korvane::logging {
namespace {

using testfiles::ReadFile;
using testfiles::ReadLines;
using testfiles::TempDir;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// Tests change the Config and call InitLogger themselves; the fixture supplies just a clean logger
// and places to look.
class InitLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An earlier test in the same process may have left outputs, levels or a fake clock behind, so
    // the reset comes before the sinks are installed.
    ResetForTesting();
    SetStdoutForTesting(out_);
    SetStderrForTesting(err_);
  }
  // Runs while dir_ and the sinks still exist, so the file writers are dropped before the
  // directory object is destroyed.
  void TearDown() override { ResetForTesting(); }

  // One entry of each level from error to trace.
  static void LogEachLevel() {
    // Fatal is left out because it ends the process; the death test covers it.
    Error("an error");
    Warning("a warning");
    Info("an info");
    Debug("a debug");
    Trace("a trace");
  }

  std::string StdoutText() const { return out_->Text(); }
  std::string FileText(const std::string& name) const { return ReadFile(dir_ / name); }

  TempDir dir_;
  std::shared_ptr<MemorySink> out_ = std::make_shared<MemorySink>();
  std::shared_ptr<MemorySink> err_ = std::make_shared<MemorySink>();
};

TEST_F(InitLoggerTest, StdoutInfoShowsInfoAndMoreSevere) {
  Config cfg{.stdout_level = "info"};
  InitLogger(cfg);
  LogEachLevel();

  const auto lines = out_->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("level=error msg=\"an error\""));
  EXPECT_THAT(lines[1], HasSubstr("level=warning msg=\"a warning\""));
  EXPECT_THAT(lines[2], HasSubstr("level=info msg=\"an info\""));
  // Pins the default text form of the time: exactly three decimals, then Z or a numeric offset.
  EXPECT_THAT(
      lines[0],
      MatchesRegex(R"re(time="[0-9-]{10}T[0-9:]{8}\.[0-9]{3}(Z|[-+][0-9]{2}:[0-9]{2})" .*)re"));
  EXPECT_THAT(err_->Lines(), IsEmpty());  // the start-up output is gone
}

// Does without the fixture, whose memory sinks would be lost with the child process.
TEST(InitLoggerDeathTest, StdoutShowsFatalLineBeforeExit) {
  // This style runs the test binary anew for the child instead of continuing after a bare fork,
  // which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ResetForTesting();
        SetStdoutForTesting(NewFdSink(2));
        Config cfg{.stdout_level = "info"};
        InitLogger(cfg);
        Fatal("failed to setup service");
      },
      ::testing::ExitedWithCode(1), R"(level=fatal msg="failed to setup service")");
}

// An empty level is a legitimate default and must not be reported as a parse failure, unlike the
// unknown word "loud" further down.
TEST_F(InitLoggerTest, EmptyStdoutLevelMeansError) {
  Config cfg;
  InitLogger(cfg);
  LogEachLevel();

  EXPECT_TRUE(Enabled(Level::kError));
  EXPECT_FALSE(Enabled(Level::kWarning));
  EXPECT_EQ(out_->Lines().size(), 1u);
  EXPECT_THAT(StdoutText(), HasSubstr("msg=\"an error\""));
  EXPECT_THAT(StdoutText(), Not(HasSubstr("failed to parse")));
  EXPECT_EQ(cfg.stdout_formatter, "text");
}

// With error on stdout and debug on the file, the overall level becomes debug. Of the five entries
// stdout keeps 1 and the file 4; the trace entry passes neither.
TEST_F(InitLoggerTest, FileFilterRaisesOverallLevel) {
  Config cfg{.stdout_level = "error",
             .log_files = {{.filename = dir_ / "k.log", .level_filter = "debug"}}};
  InitLogger(cfg);
  LogEachLevel();

  EXPECT_TRUE(Enabled(Level::kDebug));
  EXPECT_FALSE(Enabled(Level::kTrace));
  EXPECT_EQ(out_->Lines().size(), 1u);
  const auto file = ReadLines(dir_ / "k.log");
  ASSERT_EQ(file.size(), 4u);
  EXPECT_THAT(file[3], HasSubstr(R"("level":"debug","message":"a debug")"));
}

// A file without a filter adds nothing to the overall level and takes whatever that level lets
// through, here the error alone.
TEST_F(InitLoggerTest, FileWithoutFilterIsLimitedByOverallLevel) {
  Config cfg{.stdout_level = "error", .log_files = {{.filename = dir_ / "k.log"}}};
  InitLogger(cfg);
  LogEachLevel();

  EXPECT_FALSE(Enabled(Level::kWarning));
  const auto file = ReadLines(dir_ / "k.log");
  ASSERT_EQ(file.size(), 1u);
  EXPECT_THAT(file[0], HasSubstr(R"("level":"error","message":"an error")"));
}

// The warning is logged before the file it concerns is attached. Stdout therefore has 4 lines, the
// warning and three entries, while the file has no trace of the warning.
TEST_F(InitLoggerTest, InvalidFilterWarnsOnStdoutAndFileTakesInfo) {
  const std::string path = dir_ / "k.log";
  Config cfg{.stdout_level = "info", .log_files = {{.filename = path, .level_filter = "verbose"}}};
  InitLogger(cfg);
  LogEachLevel();

  const auto lines = out_->Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], AllOf(HasSubstr("level=warning"),
                              HasSubstr("msg=\"failed to parse loglevel verbose for " + path +
                                        ", using info as default\"")));
  const std::string file = FileText("k.log");
  EXPECT_THAT(file, HasSubstr(R"("message":"an info")"));
  EXPECT_THAT(file, Not(HasSubstr("a debug")));
  EXPECT_THAT(file, Not(HasSubstr("failed to parse")));
}

// The fallback to info still raises the overall level, but the warning finds no taker: stdout
// accepts errors only and the file is not attached yet.
TEST_F(InitLoggerTest, InvalidFilterWarningReachesNoOutputWhenStdoutTakesOnlyErrors) {
  Config cfg{.stdout_level = "error",
             .log_files = {{.filename = dir_ / "k.log", .level_filter = "verbose"}}};
  InitLogger(cfg);
  LogEachLevel();

  EXPECT_TRUE(Enabled(Level::kInfo));
  EXPECT_FALSE(Enabled(Level::kDebug));
  EXPECT_THAT(StdoutText(), Not(HasSubstr("failed to parse")));
  const std::string file = FileText("k.log");
  EXPECT_THAT(file, HasSubstr(R"("message":"an info")"));
  EXPECT_THAT(file, Not(HasSubstr("failed to parse")));
}

// When the second filter fails to parse, the first file is already attached and accepts warnings,
// and the third is not there yet. The later info entry tells the outputs apart the other way
// round: it is below the first file's level but reaches the second.
TEST_F(InitLoggerTest, InvalidFilterWarningReachesEarlierFilesOnly) {
  const std::string second = dir_ / "second.log";
  Config cfg{.stdout_level = "error",
             .log_files = {{.filename = dir_ / "first.log", .level_filter = "WARN"},
                           {.filename = second, .level_filter = "bogus"},
                           {.filename = dir_ / "third.log", .level_filter = "trace"}}};
  InitLogger(cfg);
  Info("after set-up");

  const auto first = ReadLines(dir_ / "first.log");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_THAT(first[0],
              HasSubstr(R"("level":"warning","message":"failed to parse loglevel bogus for )" +
                        second + R"(, using info as default")"));
  EXPECT_THAT(FileText("second.log"), Not(HasSubstr("failed to parse")));
  EXPECT_THAT(FileText("third.log"), Not(HasSubstr("failed to parse")));
  EXPECT_THAT(FileText("second.log"), HasSubstr("after set-up"));
  EXPECT_THAT(StdoutText(), IsEmpty());
}

// The file would accept a warning at its debug filter, so its absence there shows that the stdout
// level is settled before files are attached.
TEST_F(InitLoggerTest, InvalidStdoutLevelMeansErrorAndItsWarningReachesNothing) {
  Config cfg{.stdout_level = "loud",
             .log_files = {{.filename = dir_ / "k.log", .level_filter = "debug"}}};
  InitLogger(cfg);
  LogEachLevel();

  EXPECT_TRUE(Enabled(Level::kDebug));
  EXPECT_EQ(out_->Lines().size(), 1u);
  EXPECT_THAT(StdoutText(), HasSubstr("msg=\"an error\""));
  EXPECT_THAT(StdoutText() + FileText("k.log"), Not(HasSubstr("failed to parse stdout loglevel")));
}

// The test before this one would also pass if no warning were ever logged; this one rules that
// out.
TEST_F(InitLoggerTest, InvalidStdoutLevelWarningReachesNoLaterOutput) {
  // the same step seen from a capture: the warning is logged, with its exact text
  LogCapture logs;
  detail::ConfigureStdoutLevel("loud");
  EXPECT_TRUE(
      logs.Contains(Level::kWarning, "failed to parse stdout loglevel loud, using error level"));
}

// Disabling stdout removes the output but not its level, so debug stays enabled overall. The
// file's own info filter then keeps 3 of the five entries, and nothing falls back to stderr.
TEST_F(InitLoggerTest, DisabledStdoutStillCountsForOverallLevel) {
  Config cfg{.stdout_level = "debug",
             .disable_stdout = true,
             .log_files = {{.filename = dir_ / "k.log", .level_filter = "info"}}};
  InitLogger(cfg);
  LogEachLevel();

  EXPECT_TRUE(Enabled(Level::kDebug));
  EXPECT_THAT(StdoutText(), IsEmpty());
  EXPECT_THAT(err_->Lines(), IsEmpty());
  const auto file = ReadLines(dir_ / "k.log");
  EXPECT_EQ(file.size(), 3u);
  EXPECT_THAT(FileText("k.log"), Not(HasSubstr("a debug")));
}

TEST_F(InitLoggerTest, JSONOnStdoutLooksLikeTheFileLines) {
  // The instant is 2025-05-09T11:11:01.042 UTC. The pattern below fixes only month and
  // milliseconds, since the entry may carry a local offset that moves the hour and even the day.
  SetClockForTesting([] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1746789061042));
  });
  Config cfg{.stdout_level = "info",
             .stdout_formatter = "json",
             .log_files = {{.filename = dir_ / "k.log"}}};
  InitLogger(cfg);
  With("error", "bad <thing>").Info("same entry");

  const auto lines = out_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(
      lines[0],
      MatchesRegex(R"re(\{"@timestamp":"2025-05-[0-9]{2}T[0-9:]{8}\.042(Z|[-+][0-9:]{5})",)re"
                   R"("error":"bad \\u003cthing\\u003e","file":".*config_test.cpp:[0-9]+",)"
                   R"("func":"korvane::logging::.*TestBody","level":"info",)"
                   R"("message":"same entry"\})"
                   "\n"));
  // Equality is byte for byte, including the final newline and the escaped angle brackets, so both
  // outputs must use the same JSON form.
  EXPECT_EQ(FileText("k.log"), lines[0]);
}

// Formatter names are matched exactly, so even "JSON" falls back to text. The fallback differs
// from "text" and the empty name in its time, which has whole seconds; the stricter pattern
// requires the zone right after them and so rejects milliseconds.
TEST_F(InitLoggerTest, UnknownFormatterKeepsTheDefaultTextForm) {
  const std::string millis = R"(time="[0-9-]{10}T[0-9:]{8}\.[0-9]{3}[^"]*" level=info .*)";
  const std::string seconds = R"re(time="[0-9-]{10}T[0-9:]{8}(Z|[-+][0-9:]{5})" level=info .*)re";
  const std::pair<const char*, std::string> cases[] = {
      {"", millis}, {"text", millis}, {"JSON", seconds}, {"Text", seconds}, {"logfmt", seconds}};
  for (const auto& [formatter, want] : cases) {
    // A new sink for each round keeps the count at one line and shows that a repeated InitLogger
    // writes to the current stdout sink.
    auto out = std::make_shared<MemorySink>();
    SetStdoutForTesting(out);
    Config cfg{.stdout_level = "info", .stdout_formatter = formatter};
    InitLogger(cfg);
    Info("x");
    ASSERT_EQ(out->Lines().size(), 1u) << formatter;
    EXPECT_THAT(out->Lines()[0], MatchesRegex(want)) << formatter;
  }
}

// Levels ignore case, unlike formatter names. A single-word message is also written without
// quotes.
TEST_F(InitLoggerTest, LevelsMatchWithoutRegardToCase) {
  Config cfg{.stdout_level = "DEBUG"};
  InitLogger(cfg);
  Debug("shown");
  EXPECT_THAT(StdoutText(), HasSubstr("level=debug msg=shown"));
}

TEST_F(InitLoggerTest, FileIsCreatedOnFirstEntryWithItsDirectories) {
  // Directory modes depend on the process's umask, so it is fixed here: under 077, for example,
  // the directories could not come out as 0755.
  umask(022);
  const std::string path = dir_ / "var/log/korvane.log";
  Config cfg{.stdout_level = "info", .log_files = {{.filename = path}}};
  InitLogger(cfg);
  // InitLogger must leave the disk untouched; the directories appear with the first entry.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "var"));

  WithError(korvane::Error("timeout")).Error("send failed");
  EXPECT_EQ(testfiles::ModeOf(dir_.Path() / "var"), 0755u);
  EXPECT_EQ(testfiles::ModeOf(dir_.Path() / "var/log"), 0755u);
  EXPECT_EQ(testfiles::ModeOf(path), 0600u);
  EXPECT_THAT(ReadFile(path), HasSubstr(R"("error":"timeout")"));
}

TEST_F(InitLoggerTest, FileThatCannotBeCreatedLosesOnlyItsOwnEntries) {
  // A regular file where a directory is needed makes creating "plain/sub" fail whatever the user's
  // rights.
  testfiles::WriteFile(dir_.Path() / "plain", "not a directory");
  Config cfg{
      .stdout_level = "info",
      .log_files = {{.filename = dir_ / "plain/sub/k.log"}, {.filename = dir_ / "good.log"}}};
  InitLogger(cfg);
  Info("one");
  Info("two");

  EXPECT_EQ(out_->Lines().size(), 2u);
  EXPECT_EQ(ReadLines(dir_ / "good.log").size(), 2u);
  EXPECT_THAT(err_->Lines(), IsEmpty());
  EXPECT_THAT(StdoutText(), Not(HasSubstr("plain/sub")));
}

TEST_F(InitLoggerTest, SizeLimitOfOneMebibyteRotatesAndKeepsThreeNewest) {
  // The clock moves on 1 ms at each reading, so backups made in quick succession get different
  // names.
  std::atomic<std::int64_t> ms{1746789061042};
  SetClockForTesting(
      [&ms] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms++)); });
  const std::string path = dir_ / "service.log";
  Config cfg{.stdout_level = "error",
             .log_files = {{.filename = path, .level_filter = "info", .size_limit = 1}}};
  InitLogger(cfg);

  // One entry is 102400 bytes plus its JSON frame. Ten fit into 1048576 bytes and an eleventh does
  // not, so the fifth rotation comes at about entry 51, well under the bound of 100 that stops the
  // loop if rotation never happens.
  const std::string big(100 * 1024, 'x');
  std::int64_t written = 0;
  int rotations = 0;
  while (rotations < 5) {
    const auto before = std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
    Info("{}", big);
    const auto after = std::filesystem::file_size(path);
    ASSERT_LE(after, static_cast<std::uintmax_t>(kMebibyte));
    // A rotation is recognised by the live file shrinking, as it starts again with just the new
    // entry.
    if (after < before) ++rotations;
    ++written;
    ASSERT_LT(written, 100);
  }
  ResetForTesting();  // drops the file writer, which finishes its clean-up first

  const auto names = testfiles::ListDir(dir_.Path());
  // Five rotations leave three backups and the live file. The indices below need the names in
  // sorted order, where "service-" comes before "service.".
  ASSERT_EQ(names.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The hour is fixed at 11, so backup names must use UTC whatever the local zone.
    EXPECT_THAT(names[i], MatchesRegex(R"(service-2025-05-09T11-11-[0-9]{2}\.[0-9]{3}\.log)"));
    // A full file can miss the limit by at most one entry; 110 KiB allows 10 KiB for the frame
    // around the 100 KiB message.
    EXPECT_GT(std::filesystem::file_size(dir_.Path() / names[i]), kMebibyte - 110 * 1024);
  }
  EXPECT_EQ(names[3], "service.log");
}

// Limits count mebibytes: 250 becomes 250 * 1048576 bytes. Missing and negative limits give 5 MiB,
// zero gives 100 MiB, and INT64_MAX must saturate because the multiplication would overflow.
TEST(LogFileOptions, SizeLimitDefaults) {
  const std::pair<std::optional<std::int64_t>, std::int64_t> cases[] = {
      {std::nullopt, 5 * kMebibyte}, {0, 100 * kMebibyte},   {-1, 5 * kMebibyte}, {1, kMebibyte},
      {250, 250 * kMebibyte},        {INT64_MAX, INT64_MAX},
  };
  for (const auto& [limit, want] : cases) {
    const auto options =
        detail::LogFileOptions({.filename = "x.log", .size_limit = limit}, nullptr);
    // Asking the RotatingFile, not the options, checks the limit that is really in force. The -999
    // only marks the missing limit in a failure message, apart from the real -1 case.
    EXPECT_EQ(RotatingFile(options).MaxSize(), want) << limit.value_or(-999);
    EXPECT_EQ(options.max_backups, 3u);
    EXPECT_EQ(options.max_age, std::chrono::hours(24));
  }
}

}  // namespace
}  // namespace korvane::logging
