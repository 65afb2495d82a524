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

using testfiles::read_file;
using testfiles::read_lines;
using testfiles::TempDir;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

class InitLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_for_testing();
    set_stdout_for_testing(out_);
    set_stderr_for_testing(err_);
  }
  void TearDown() override { reset_for_testing(); }

  // One entry of each level from error to trace.
  static void log_each_level() {
    error("an error");
    warning("a warning");
    info("an info");
    debug("a debug");
    trace("a trace");
  }

  std::string stdout_text() const { return out_->text(); }
  std::string file_text(const std::string& name) const { return read_file(dir_ / name); }

  TempDir dir_;
  std::shared_ptr<MemorySink> out_ = std::make_shared<MemorySink>();
  std::shared_ptr<MemorySink> err_ = std::make_shared<MemorySink>();
};

TEST_F(InitLogger, StdoutInfoShowsInfoAndMoreSevere) {
  Config cfg{.stdout_level = "info"};
  init_logger(cfg);
  log_each_level();

  const auto lines = out_->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("level=error msg=\"an error\""));
  EXPECT_THAT(lines[1], HasSubstr("level=warning msg=\"a warning\""));
  EXPECT_THAT(lines[2], HasSubstr("level=info msg=\"an info\""));
  EXPECT_THAT(
      lines[0],
      MatchesRegex(R"re(time="[0-9-]{10}T[0-9:]{8}\.[0-9]{3}(Z|[-+][0-9]{2}:[0-9]{2})" .*)re"));
  EXPECT_THAT(err_->lines(), IsEmpty());  // the start-up output is gone
}

TEST(InitLoggerDeathTest, StdoutShowsFatalLineBeforeExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        reset_for_testing();
        set_stdout_for_testing(make_fd_sink(2));
        Config cfg{.stdout_level = "info"};
        init_logger(cfg);
        fatal("failed to setup service");
      },
      ::testing::ExitedWithCode(1), R"(level=fatal msg="failed to setup service")");
}

TEST_F(InitLogger, EmptyStdoutLevelMeansError) {
  Config cfg;
  init_logger(cfg);
  log_each_level();

  EXPECT_TRUE(enabled(Level::error));
  EXPECT_FALSE(enabled(Level::warning));
  EXPECT_EQ(out_->lines().size(), 1u);
  EXPECT_THAT(stdout_text(), HasSubstr("msg=\"an error\""));
  EXPECT_THAT(stdout_text(), Not(HasSubstr("failed to parse")));
  EXPECT_EQ(cfg.stdout_formatter, "text");
}

TEST_F(InitLogger, FileFilterRaisesOverallLevel) {
  Config cfg{.stdout_level = "error",
             .log_files = {{.filename = dir_ / "k.log", .level_filter = "debug"}}};
  init_logger(cfg);
  log_each_level();

  EXPECT_TRUE(enabled(Level::debug));
  EXPECT_FALSE(enabled(Level::trace));
  EXPECT_EQ(out_->lines().size(), 1u);
  const auto file = read_lines(dir_ / "k.log");
  ASSERT_EQ(file.size(), 4u);
  EXPECT_THAT(file[3], HasSubstr(R"("level":"debug","message":"a debug")"));
}

TEST_F(InitLogger, FileWithoutFilterIsLimitedByOverallLevel) {
  Config cfg{.stdout_level = "error", .log_files = {{.filename = dir_ / "k.log"}}};
  init_logger(cfg);
  log_each_level();

  EXPECT_FALSE(enabled(Level::warning));
  const auto file = read_lines(dir_ / "k.log");
  ASSERT_EQ(file.size(), 1u);
  EXPECT_THAT(file[0], HasSubstr(R"("level":"error","message":"an error")"));
}

TEST_F(InitLogger, InvalidFilterWarnsOnStdoutAndFileTakesInfo) {
  const std::string path = dir_ / "k.log";
  Config cfg{.stdout_level = "info", .log_files = {{.filename = path, .level_filter = "verbose"}}};
  init_logger(cfg);
  log_each_level();

  const auto lines = out_->lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], AllOf(HasSubstr("level=warning"),
                              HasSubstr("msg=\"failed to parse loglevel verbose for " + path +
                                        ", using info as default\"")));
  const std::string file = file_text("k.log");
  EXPECT_THAT(file, HasSubstr(R"("message":"an info")"));
  EXPECT_THAT(file, Not(HasSubstr("a debug")));
  EXPECT_THAT(file, Not(HasSubstr("failed to parse")));
}

TEST_F(InitLogger, InvalidFilterWarningReachesNoOutputWhenStdoutTakesOnlyErrors) {
  Config cfg{.stdout_level = "error",
             .log_files = {{.filename = dir_ / "k.log", .level_filter = "verbose"}}};
  init_logger(cfg);
  log_each_level();

  EXPECT_TRUE(enabled(Level::info));
  EXPECT_FALSE(enabled(Level::debug));
  EXPECT_THAT(stdout_text(), Not(HasSubstr("failed to parse")));
  const std::string file = file_text("k.log");
  EXPECT_THAT(file, HasSubstr(R"("message":"an info")"));
  EXPECT_THAT(file, Not(HasSubstr("failed to parse")));
}

TEST_F(InitLogger, InvalidFilterWarningReachesEarlierFilesOnly) {
  const std::string second = dir_ / "second.log";
  Config cfg{.stdout_level = "error",
             .log_files = {{.filename = dir_ / "first.log", .level_filter = "WARN"},
                           {.filename = second, .level_filter = "bogus"},
                           {.filename = dir_ / "third.log", .level_filter = "trace"}}};
  init_logger(cfg);
  info("after set-up");

  const auto first = read_lines(dir_ / "first.log");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_THAT(first[0],
              HasSubstr(R"("level":"warning","message":"failed to parse loglevel bogus for )" +
                        second + R"(, using info as default")"));
  EXPECT_THAT(file_text("second.log"), Not(HasSubstr("failed to parse")));
  EXPECT_THAT(file_text("third.log"), Not(HasSubstr("failed to parse")));
  EXPECT_THAT(file_text("second.log"), HasSubstr("after set-up"));
  EXPECT_THAT(stdout_text(), IsEmpty());
}

TEST_F(InitLogger, InvalidStdoutLevelMeansErrorAndItsWarningReachesNothing) {
  Config cfg{.stdout_level = "loud",
             .log_files = {{.filename = dir_ / "k.log", .level_filter = "debug"}}};
  init_logger(cfg);
  log_each_level();

  EXPECT_TRUE(enabled(Level::debug));
  EXPECT_EQ(out_->lines().size(), 1u);
  EXPECT_THAT(stdout_text(), HasSubstr("msg=\"an error\""));
  EXPECT_THAT(stdout_text() + file_text("k.log"),
              Not(HasSubstr("failed to parse stdout loglevel")));
}

TEST_F(InitLogger, InvalidStdoutLevelWarningReachesNoLaterOutput) {
  // the same step seen from a capture: the warning is logged, with its exact text
  LogCapture logs;
  detail::configure_stdout_level("loud");
  EXPECT_TRUE(
      logs.contains(Level::warning, "failed to parse stdout loglevel loud, using error level"));
}

TEST_F(InitLogger, DisabledStdoutStillCountsForOverallLevel) {
  Config cfg{.stdout_level = "debug",
             .disable_stdout = true,
             .log_files = {{.filename = dir_ / "k.log", .level_filter = "info"}}};
  init_logger(cfg);
  log_each_level();

  EXPECT_TRUE(enabled(Level::debug));
  EXPECT_THAT(stdout_text(), IsEmpty());
  EXPECT_THAT(err_->lines(), IsEmpty());
  const auto file = read_lines(dir_ / "k.log");
  EXPECT_EQ(file.size(), 3u);
  EXPECT_THAT(file_text("k.log"), Not(HasSubstr("a debug")));
}

TEST_F(InitLogger, JsonOnStdoutLooksLikeTheFileLines) {
  set_clock_for_testing([] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1746789061042));
  });
  Config cfg{.stdout_level = "info",
             .stdout_formatter = "json",
             .log_files = {{.filename = dir_ / "k.log"}}};
  init_logger(cfg);
  with("error", "bad <thing>").info("same entry");

  const auto lines = out_->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(
      lines[0],
      MatchesRegex(R"re(\{"@timestamp":"2025-05-[0-9]{2}T[0-9:]{8}\.042(Z|[-+][0-9:]{5})",)re"
                   R"("error":"bad \\u003cthing\\u003e","file":".*config_test.cpp:[0-9]+",)"
                   R"("func":"korvane::logging::.*TestBody","level":"info",)"
                   R"("message":"same entry"\})"
                   "\n"));
  EXPECT_EQ(file_text("k.log"), lines[0]);
}

TEST_F(InitLogger, UnknownFormatterKeepsTheDefaultTextForm) {
  const std::string millis = R"(time="[0-9-]{10}T[0-9:]{8}\.[0-9]{3}[^"]*" level=info .*)";
  const std::string seconds = R"re(time="[0-9-]{10}T[0-9:]{8}(Z|[-+][0-9:]{5})" level=info .*)re";
  const std::pair<const char*, std::string> cases[] = {
      {"", millis}, {"text", millis}, {"JSON", seconds}, {"Text", seconds}, {"logfmt", seconds}};
  for (const auto& [formatter, want] : cases) {
    auto out = std::make_shared<MemorySink>();
    set_stdout_for_testing(out);
    Config cfg{.stdout_level = "info", .stdout_formatter = formatter};
    init_logger(cfg);
    info("x");
    ASSERT_EQ(out->lines().size(), 1u) << formatter;
    EXPECT_THAT(out->lines()[0], MatchesRegex(want)) << formatter;
  }
}

TEST_F(InitLogger, LevelsMatchWithoutRegardToCase) {
  Config cfg{.stdout_level = "DEBUG"};
  init_logger(cfg);
  debug("shown");
  EXPECT_THAT(stdout_text(), HasSubstr("level=debug msg=shown"));
}

TEST_F(InitLogger, FileIsCreatedOnFirstEntryWithItsDirectories) {
  umask(022);
  const std::string path = dir_ / "var/log/korvane.log";
  Config cfg{.stdout_level = "info", .log_files = {{.filename = path}}};
  init_logger(cfg);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "var"));

  with_error(Error("timeout")).error("send failed");
  EXPECT_EQ(testfiles::mode_of(dir_.path() / "var"), 0755u);
  EXPECT_EQ(testfiles::mode_of(dir_.path() / "var/log"), 0755u);
  EXPECT_EQ(testfiles::mode_of(path), 0600u);
  EXPECT_THAT(read_file(path), HasSubstr(R"("error":"timeout")"));
}

TEST_F(InitLogger, FileThatCannotBeCreatedLosesOnlyItsOwnEntries) {
  testfiles::write_file(dir_.path() / "plain", "not a directory");
  Config cfg{
      .stdout_level = "info",
      .log_files = {{.filename = dir_ / "plain/sub/k.log"}, {.filename = dir_ / "good.log"}}};
  init_logger(cfg);
  info("one");
  info("two");

  EXPECT_EQ(out_->lines().size(), 2u);
  EXPECT_EQ(read_lines(dir_ / "good.log").size(), 2u);
  EXPECT_THAT(err_->lines(), IsEmpty());
  EXPECT_THAT(stdout_text(), Not(HasSubstr("plain/sub")));
}

TEST_F(InitLogger, SizeLimitOfOneMebibyteRotatesAndKeepsThreeNewest) {
  std::atomic<std::int64_t> ms{1746789061042};
  set_clock_for_testing(
      [&ms] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms++)); });
  const std::string path = dir_ / "service.log";
  Config cfg{.stdout_level = "error",
             .log_files = {{.filename = path, .level_filter = "info", .size_limit = 1}}};
  init_logger(cfg);

  const std::string big(100 * 1024, 'x');
  std::int64_t written = 0;
  int rotations = 0;
  while (rotations < 5) {
    const auto before = std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
    info("{}", big);
    const auto after = std::filesystem::file_size(path);
    ASSERT_LE(after, static_cast<std::uintmax_t>(kMebibyte));
    if (after < before) ++rotations;
    ++written;
    ASSERT_LT(written, 100);
  }
  reset_for_testing();  // drops the file writer, which finishes its clean-up first

  const auto names = testfiles::list_dir(dir_.path());
  ASSERT_EQ(names.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_THAT(names[i], MatchesRegex(R"(service-2025-05-09T11-11-[0-9]{2}\.[0-9]{3}\.log)"));
    EXPECT_GT(std::filesystem::file_size(dir_.path() / names[i]), kMebibyte - 110 * 1024);
  }
  EXPECT_EQ(names[3], "service.log");
}

TEST(LogFileOptions, SizeLimitDefaults) {
  const std::pair<std::optional<std::int64_t>, std::int64_t> cases[] = {
      {std::nullopt, 5 * kMebibyte}, {0, 100 * kMebibyte},   {-1, 5 * kMebibyte}, {1, kMebibyte},
      {250, 250 * kMebibyte},        {INT64_MAX, INT64_MAX},
  };
  for (const auto& [limit, want] : cases) {
    const auto options =
        detail::log_file_options({.filename = "x.log", .size_limit = limit}, nullptr);
    EXPECT_EQ(RotatingFile(options).max_size(), want) << limit.value_or(-999);
    EXPECT_EQ(options.max_backups, 3u);
    EXPECT_EQ(options.max_age, std::chrono::hours(24));
  }
}

}  // namespace
}  // namespace korvane::logging
