/*
 * Logs through the public calls and checks what arrives: lines in sinks that stand in for the
 * standard streams, records in a LogCapture, or the error output and exit status of a child
 * process. The logger's setup is shared by the whole process, so tests that install sinks reset it
 * first. The death tests do their setup inside the child, which leaves the parent's logger as it
 * was.
 */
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
  // Two spellings give kWarning, but its name comes back as "warning". The match covers the whole
  // text: a leading space or an extra letter gives nullopt.
  const std::pair<const char*, std::optional<Level>> cases[] = {
      {"panic", Level::kPanic},  {"fatal", Level::kFatal},     {"error", Level::kError},
      {"warn", Level::kWarning}, {"warning", Level::kWarning}, {"info", Level::kInfo},
      {"debug", Level::kDebug},  {"trace", Level::kTrace},     {"DEBUG", Level::kDebug},
      {"Warn", Level::kWarning}, {"WARNING", Level::kWarning}, {"", std::nullopt},
      {"verbose", std::nullopt}, {"warnings", std::nullopt},   {" info", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseLevel(text), want) << text;
  EXPECT_EQ(LevelName(Level::kWarning), "warning");
  EXPECT_EQ(fmt::format("{}", Level::kTrace), "trace");
}

class BeforeSetUp : public ::testing::Test {
 protected:
  // InitLogger is not called, so the tests see the default behaviour. Both streams get a sink,
  // which lets a test show that nothing went to the wrong one.
  void SetUp() override {
    ResetForTesting();
    SetStderrForTesting(err_);
    SetStdoutForTesting(out_);
  }
  void TearDown() override { ResetForTesting(); }

  std::shared_ptr<MemorySink> err_ = std::make_shared<MemorySink>();
  std::shared_ptr<MemorySink> out_ = std::make_shared<MemorySink>();
};

TEST_F(BeforeSetUp, TextToStandardErrorFromInfoUp) {
  EXPECT_TRUE(Enabled(Level::kInfo));
  EXPECT_FALSE(Enabled(Level::kDebug));
  Debug("not shown");
  Info("service {} starting", "korvane");
  With("port", 8080).Warning("port in use");

  // The Debug entry leaves no line, so two remain of three calls. ASSERT stops the test here,
  // before an index could run past the end.
  const auto lines = err_->Lines();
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
  EXPECT_TRUE(out_->Lines().empty());
}

// Gives the capture test a caller whose full name is known, unlike TestBody, which sits in a class
// named by GoogleTest's macro.
void NamedFunctionThatLogs() { Info("from a named function"); }

TEST(LogCapture, RecordsFieldsCallerAndLevel) {
  LogCapture logs;
  const korvane::Error cause("connection refused");
  // Fields gather along the chain. The wrapped error joins both texts with a colon and is stored
  // under the key error.
  With("attempt", 3).WithError(Error::Wrap("failed to send", cause)).Error("send failed");
  NamedFunctionThatLogs();
  Log(Level::kDebug, "dynamic {}", 1);
  [] { Trace("inside a lambda"); }();

  const auto records = logs.Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].level, Level::kError);
  EXPECT_EQ(records[0].FieldValue("error"), "failed to send: connection refused");
  EXPECT_EQ(records[0].FieldValue("attempt"), "3");
  EXPECT_THAT(records[0].file, MatchesRegex(".*tests/logging/log_test.cpp:[0-9]+"));
  EXPECT_EQ(records[1].func, "korvane::logging::{anonymous}::NamedFunctionThatLogs");
  EXPECT_TRUE(logs.Contains(Level::kDebug, "dynamic 1"));
  EXPECT_THAT(records[3].func, MatchesRegex(".*TestBody::[{]lambda[}]"));
}

TEST(LogCapture, WaitsForEntriesFromOtherThreads) {
  LogCapture logs(Level::kInfo);
  // The capture must exist before this thread starts, or the entry could be logged with nothing
  // there to record it. WaitFor's ten seconds are a limit, not a fixed delay.
  std::jthread worker([] { Info("worker stopped"); });
  EXPECT_TRUE(logs.WaitFor("worker stopped", std::chrono::seconds(10)));
  Debug("below the capture level");
  worker.join();
  EXPECT_FALSE(logs.Contains("below the capture level"));
}

TEST(Logger, ConcurrentEntriesStayWhole) {
  ResetForTesting();
  auto out = std::make_shared<MemorySink>();
  SetStdoutForTesting(out);
  Config cfg{.stdout_level = "info", .stdout_formatter = "json"};
  InitLogger(cfg);
  {
    // The inner scope makes each jthread join before the lines are read, so all 4 times 200
    // entries are in. The pattern ends in the thread field because it sorts after message.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i) With("thread", t).Info("entry {}", i);
      });
    }
  }
  const auto lines = out->Lines();
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines)
    ASSERT_THAT(l, MatchesRegex(R"(\{"@timestamp":.*"thread":"[0-3]"\})"
                                "\n"));
  ResetForTesting();
}

TEST(LoggerDeathTest, FatalWritesThenExitsWithStatusOne) {
  // This style runs the test binary afresh for the child instead of only forking, which matters
  // once threads have been used. GoogleTest restores flags after each test, so each death test
  // sets it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ResetForTesting();
        SetStderrForTesting(NewFdSink(2));
        WithError(korvane::Error("no config")).Fatal("failed to setup service");
      },
      ::testing::ExitedWithCode(1),
      R"(level=fatal msg="failed to setup service".* error="no config")");
}

TEST(LoggerDeathTest, FatalExitsEvenWhenItsLevelIsFilteredOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Standard output is sent to descriptor 2, which GoogleTest captures, so "^$" proves that
  // nothing was written. The exit with status 1 must not depend on the level filter.
  EXPECT_EXIT(
      {
        ResetForTesting();
        SetStdoutForTesting(NewFdSink(2));
        Config cfg{.stdout_level = "panic"};
        InitLogger(cfg);
        Fatal("unseen");
      },
      ::testing::ExitedWithCode(1), "^$");
}

TEST(LoggerDeathTest, PanicWritesThenAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ResetForTesting();
        SetStderrForTesting(NewFdSink(2));
        Panic("invariant broken: {}", 7);
      },
      R"(level=panic msg="invariant broken: 7")");
}

}  // namespace
}  // namespace korvane::logging
