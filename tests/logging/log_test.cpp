#include "logging/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "logging/config.hpp"
#include "logging/testing.hpp"

namespace korvane::logging {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(Level, ParsesNamesWithoutRegardToCase) {
  const std::pair<const char*, std::optional<Level>> cases[] = {
      {"panic", Level::panic},   {"fatal", Level::fatal},     {"error", Level::error},
      {"warn", Level::warning},  {"warning", Level::warning}, {"info", Level::info},
      {"debug", Level::debug},   {"trace", Level::trace},     {"DEBUG", Level::debug},
      {"Warn", Level::warning},  {"WARNING", Level::warning}, {"", std::nullopt},
      {"verbose", std::nullopt}, {"warnings", std::nullopt},  {" info", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_level(text), want) << text;
  EXPECT_EQ(level_name(Level::warning), "warning");
  EXPECT_EQ(fmt::format("{}", Level::trace), "trace");
}

class BeforeSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_for_testing();
    set_stderr_for_testing(err_);
    set_stdout_for_testing(out_);
  }
  void TearDown() override { reset_for_testing(); }

  std::shared_ptr<MemorySink> err_ = std::make_shared<MemorySink>();
  std::shared_ptr<MemorySink> out_ = std::make_shared<MemorySink>();
};

TEST_F(BeforeSetUp, TextToStandardErrorFromInfoUp) {
  EXPECT_TRUE(enabled(Level::info));
  EXPECT_FALSE(enabled(Level::debug));
  debug("not shown");
  info("service {} starting", "korvane");
  with("port", 8080).warning("port in use");

  const auto lines = err_->lines();
  ASSERT_EQ(lines.size(), 2u);
  // default text form: whole-second timestamps
  EXPECT_THAT(
      lines[0],
      MatchesRegex(
          R"re(time="[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[-+][0-9]{2}:[0-9]{2})")re"
          R"( level=info msg="service korvane starting")"
          R"( func="korvane::logging::.*BeforeSetUp.*TextToStandardErrorFromInfoUp.*TestBody")"
          R"( file=".*log_test.cpp:[0-9]+")"
          "\n"));
  EXPECT_THAT(lines[1], HasSubstr("level=warning msg=\"port in use\""));
  EXPECT_THAT(lines[1], HasSubstr(" port=8080\n"));
  EXPECT_TRUE(out_->lines().empty());
}

void named_function_that_logs() { info("from a named function"); }

TEST(LogCapture, RecordsFieldsCallerAndLevel) {
  LogCapture logs;
  const Error cause("connection refused");
  with("attempt", 3).with_error(Error::wrap("failed to send: %w", cause)).error("send failed");
  named_function_that_logs();
  log(Level::debug, "dynamic {}", 1);
  [] { trace("inside a lambda"); }();

  const auto records = logs.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].level, Level::error);
  EXPECT_EQ(records[0].field("error"), "failed to send: connection refused");
  EXPECT_EQ(records[0].field("attempt"), "3");
  EXPECT_THAT(records[0].file, MatchesRegex(".*tests/logging/log_test.cpp:[0-9]+"));
  EXPECT_EQ(records[1].func, "korvane::logging::{anonymous}::named_function_that_logs");
  EXPECT_TRUE(logs.contains(Level::debug, "dynamic 1"));
  EXPECT_THAT(records[3].func, MatchesRegex(".*TestBody::[{]lambda[}]"));
}

TEST(LogCapture, WaitsForEntriesFromOtherThreads) {
  LogCapture logs(Level::info);
  std::jthread worker([] { info("worker stopped"); });
  EXPECT_TRUE(logs.wait_for("worker stopped", std::chrono::seconds(10)));
  debug("below the capture level");
  worker.join();
  EXPECT_FALSE(logs.contains("below the capture level"));
}

TEST(Logger, ConcurrentEntriesStayWhole) {
  reset_for_testing();
  auto out = std::make_shared<MemorySink>();
  set_stdout_for_testing(out);
  Config cfg{.stdout_level = "info", .stdout_formatter = "json"};
  init_logger(cfg);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i) with("thread", t).info("entry {}", i);
      });
    }
  }
  const auto lines = out->lines();
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines)
    ASSERT_THAT(l, MatchesRegex(R"(\{"@timestamp":.*"thread":"[0-3]"\})"
                                "\n"));
  reset_for_testing();
}

TEST(LoggerDeathTest, FatalWritesThenExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        reset_for_testing();
        set_stderr_for_testing(make_fd_sink(2));
        with_error(Error("no config")).fatal("failed to setup service");
      },
      ::testing::ExitedWithCode(1),
      R"(level=fatal msg="failed to setup service".* error="no config")");
}

TEST(LoggerDeathTest, FatalExitsEvenWhenItsLevelIsFilteredOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        reset_for_testing();
        set_stdout_for_testing(make_fd_sink(2));
        Config cfg{.stdout_level = "panic"};
        init_logger(cfg);
        fatal("unseen");
      },
      ::testing::ExitedWithCode(1), "^$");
}

TEST(LoggerDeathTest, PanicWritesThenAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        reset_for_testing();
        set_stderr_for_testing(make_fd_sink(2));
        panic("invariant broken: {}", 7);
      },
      R"(level=panic msg="invariant broken: 7")");
}

}  // namespace
}  // namespace korvane::logging
