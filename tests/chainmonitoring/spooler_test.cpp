#include "chainmonitoring/spooler.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_clock.hpp"
#include "logging/testing.hpp"
#include "temp_dir.hpp"

namespace korvane::chainmonitoring {
namespace {

using namespace std::chrono_literals;
using testing::readFile;

constexpr auto kDeadline = 10s;

// Records what the flush worker reports and lets a test wait for it.
class FlushLog {
 public:
  std::function<void(const Status&, FlushReport)> observer() {
    return [this](const Status& result, FlushReport report) {
      std::lock_guard lock(mu_);
      reports_.push_back(report);
      errors_.push_back(result ? std::string() : result.error().text());
      cv_.notify_all();
    };
  }
  // True once at least n flushes have been reported.
  bool waitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return reports_.size() >= n; });
  }
  std::vector<FlushReport> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mu_);
    return errors_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<FlushReport> reports_;
  std::vector<std::string> errors_;
};

class SpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.SetClock(clock.clock());
    spooler.SetEnvironment(environment());
  }
  void TearDown() override {
    spooler.Stop();
    wg.wait();
  }
  SpoolerEnvironment environment() {
    return {.clock = clock.clock(),
            .temp_directory = tmp.str(),
            .default_spool_directory = "/nonexistent/default/spool",
            .rename = {},
            .on_flush = log.observer()};
  }
  Config config(std::chrono::nanoseconds flush = 0ns) {
    return Config{.service = "korvane", .spool_directory = spool.str(), .flush_interval = flush};
  }
  std::string metricsFile() const { return spool.file("korvane.txt"); }
  std::string statsFile() const { return spool.file("korvane_stats.txt"); }

  testing::FakeClock clock;
  Store store;
  Spooler spooler{store};
  testing::TempDir spool;
  testing::TempDir tmp;
  FlushLog log;
  WaitGroup wg;
};

TEST_F(SpoolerTest, SpoolFilesByteForByte) {
  ASSERT_TRUE(spooler.Configure(config()).has_value());
  auto histogram = store.Histogram("korvane", "ToKAVU_Korvane_2xx", 60s);
  histogram->WithUnit(UnitMilliseconds);
  for (double v : {10, 20, 30, 40}) histogram->Append(v);
  store.Rate("korvane", "ToRS_DHS", "md030a_sent_ok")->IncrementBy(120);
  store.Rate("korvane", "ToRS_DHS", "never_counted");
  store.Rate("{{.Service}}", "FromRS_DHS", "")->Increment();
  store.Rate("other", "X", "")->Increment();

  ASSERT_TRUE(spooler.Flush().has_value());
  // Checks in name order: "other", "korvane", then "{{.Service}}" written as korvane.
  EXPECT_EQ(readFile(metricsFile()),
            "<<<tvk_generic_metrics>>>\n"
            "korvane multi,gauge:ms ToKAVU_Korvane_2xx,Avg 25.0\n"
            "korvane multi,gauge:ms ToKAVU_Korvane_2xx,Median 25.0\n"
            "korvane multi,gauge:ms ToKAVU_Korvane_2xx,P95 35.0\n"
            "korvane multi,gauge:ms ToKAVU_Korvane_2xx,Max 40.0\n"
            "korvane multi,rate:/m ToKAVU_Korvane_2xx,Count 4\n"
            "korvane multi,rate ToRS_DHS,md030a_sent_ok 120\n"
            "other rate X 1\n"
            "korvane rate FromRS_DHS 1\n");
  EXPECT_EQ(readFile(statsFile()), "<<<stats>>>\nFORMAT=MLF1\n");
  EXPECT_EQ(testing::entries(tmp.path()), 0U);
}

TEST_F(SpoolerTest, EmptyStoreAndStatsLines) {
  ASSERT_TRUE(spooler.Configure(config()).has_value());
  ASSERT_TRUE(spooler.Flush().has_value());
  EXPECT_EQ(readFile(metricsFile()), "<<<tvk_generic_metrics>>>\n");
  EXPECT_EQ(readFile(statsFile()), "<<<stats>>>\nFORMAT=MLF1\n");

  auto stat = NewGauge("S", "x");
  (*stat)->SetValue(1.25);
  store.AddStat("{{.Service}}", *stat);
  clock.advance(2s);
  ASSERT_TRUE(spooler.Flush().has_value());
  EXPECT_EQ(readFile(statsFile()),
            "<<<stats>>>\nFORMAT=MLF1\n2025-05-09 11:11:03 korvane multi,gauge S,x 1.2\n");
}

TEST(SpoolTimestamp, UtcWithoutFractionOrZone) {
  using std::chrono::system_clock;
  EXPECT_EQ(getChainMonitoringTimestamp(system_clock::time_point(1746789061s + 999ms)),
            "2025-05-09 11:11:01");
  EXPECT_EQ(getChainMonitoringTimestamp(system_clock::time_point(0s)), "1970-01-01 00:00:00");
}

TEST_F(SpoolerTest, RenamedFileIsOwnerOnlyAndReplacedInOneStep) {
  ASSERT_TRUE(spooler.Configure(config()).has_value());
  ASSERT_TRUE(spooler.Flush().has_value());
  struct stat before {};
  ASSERT_EQ(::stat(metricsFile().c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0600U);
  ASSERT_TRUE(spooler.Flush().has_value());
  struct stat after {};
  ASSERT_EQ(::stat(metricsFile().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file moved in, not the old one rewritten
  EXPECT_EQ(testing::entries(tmp.path()), 0U);
}

TEST_F(SpoolerTest, CopyWhenRenameFailsOverwritesInPlaceAndRemovesTheTemporaryFile) {
  ASSERT_TRUE(spooler.Configure(config()).has_value());
  ASSERT_TRUE(spooler.Flush().has_value());
  struct stat before {};
  ASSERT_EQ(::stat(metricsFile().c_str(), &before), 0);

  int renames = 0;
  auto env = environment();
  env.rename = [&](const std::string&, const std::string&) {
    ++renames;
    return false;  // as across file systems
  };
  spooler.SetEnvironment(env);
  store.Rate("korvane", "X", "")->Increment();
  ASSERT_TRUE(spooler.Flush().has_value());
  EXPECT_EQ(renames, 2);
  EXPECT_EQ(readFile(metricsFile()), "<<<tvk_generic_metrics>>>\nkorvane rate X 1\n");
  EXPECT_EQ(readFile(statsFile()), "<<<stats>>>\nFORMAT=MLF1\n");
  struct stat after {};
  ASSERT_EQ(::stat(metricsFile().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(testing::entries(tmp.path()), 0U);

  // A new spool file made by the copy gets 0666 less the umask.
  std::filesystem::remove(metricsFile());
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(spooler.Flush().has_value());
  ::umask(mask);
  struct stat created {};
  ASSERT_EQ(::stat(metricsFile().c_str(), &created), 0);
  EXPECT_EQ(created.st_mode & 0777, 0644U);
}

TEST_F(SpoolerTest, LookupsDoNotWaitForTheFilesOfAFlush) {
  std::mutex mu;
  std::condition_variable cv;
  bool inRename = false;
  bool released = false;
  bool timedOut = false;
  auto env = environment();
  env.rename = [&](const std::string& from, const std::string& to) {
    std::unique_lock lock(mu);
    inRename = true;
    cv.notify_all();
    timedOut = !cv.wait_for(lock, kDeadline, [&] { return released; });
    return std::rename(from.c_str(), to.c_str()) == 0;
  };
  spooler.SetEnvironment(env);
  ASSERT_TRUE(spooler.Configure(config()).has_value());
  std::thread flusher([&] { EXPECT_TRUE(spooler.Flush().has_value()); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kDeadline, [&] { return inRename; }));
  }
  // The flush is stuck moving its file; counting goes on meanwhile.
  const auto context = spooler.GetLookupContext();
  store.Rate(context.check, "X", "")->Increment();
  EXPECT_EQ(spooler.GetService(), "korvane");
  {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  flusher.join();
  EXPECT_FALSE(timedOut);
}

TEST_F(SpoolerTest, FlushErrors) {
  // A regular file where the spool directory should be: the move and the copy both fail.
  const std::string notADirectory = spool.file("plain-file");
  { std::ofstream(notADirectory) << "x"; }
  ASSERT_TRUE(spooler.Configure(Config{.service = "korvane", .spool_directory = notADirectory})
                  .has_value());
  auto result = spooler.Flush();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(),
            "failed to move or copy temporary generic metrics spool file to spool directory");
  EXPECT_EQ(testing::entries(tmp.path()), 0U);

  auto env = environment();
  env.temp_directory = tmp.file("missing");
  spooler.SetEnvironment(env);
  result = spooler.Flush();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "failed to create temporary generic metrics spool file");

  Store other;
  Spooler unconfigured(other);
  ASSERT_FALSE(unconfigured.Flush().has_value());
}

TEST_F(SpoolerTest, WorkerWritesBothFilesAtTheFlushInterval) {
  ASSERT_TRUE(spooler.Configure(config(50ms)).has_value());
  store.Rate("korvane", "X", "")->Increment();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(spooler.Start(std::stop_token{}, &wg).has_value());
  EXPECT_EQ(wg.count(), 1);
  ASSERT_TRUE(log.waitFor(1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_EQ(readFile(metricsFile()), "<<<tvk_generic_metrics>>>\nkorvane rate X 1\n");
  EXPECT_EQ(readFile(statsFile()), "<<<stats>>>\nFORMAT=MLF1\n");

  store.Rate("korvane", "X", "")->Increment();
  const std::size_t seen = log.reports().size();
  ASSERT_TRUE(log.waitFor(seen + 1));
  EXPECT_EQ(readFile(metricsFile()), "<<<tvk_generic_metrics>>>\nkorvane rate X 2\n");
  for (FlushReport r : log.reports()) EXPECT_EQ(r, FlushReport::ok);

  spooler.Stop();
  wg.wait();
  EXPECT_EQ(wg.count(), 0);
}

TEST_F(SpoolerTest, StopEndsTheWaitWithoutAFlush) {
  ASSERT_TRUE(spooler.Configure(config(1h)).has_value());
  ASSERT_TRUE(spooler.Start(std::stop_token{}, &wg).has_value());
  spooler.Stop();
  wg.wait();
  EXPECT_TRUE(log.reports().empty());
  EXPECT_EQ(testing::entries(spool.path()), 0U);
}

TEST_F(SpoolerTest, CallerCancellationEndsTheWorker) {
  ASSERT_TRUE(spooler.Configure(config(1h)).has_value());
  std::stop_source shared;
  ASSERT_TRUE(spooler.Start(shared.get_token(), &wg).has_value());
  shared.request_stop();
  wg.wait();
  EXPECT_TRUE(log.reports().empty());
  // Once it has ended, the spooler may be started again.
  ASSERT_TRUE(spooler.Start(std::stop_token{}, &wg).has_value());
}

TEST_F(SpoolerTest, StartErrors) {
  auto notSet = spooler.Start(std::stop_token{}, &wg);
  ASSERT_FALSE(notSet.has_value());
  EXPECT_EQ(notSet.error().text(), "configuration not set");

  ASSERT_TRUE(spooler.Configure(config(1h)).has_value());
  auto noGroup = spooler.Start(std::stop_token{}, nullptr);
  ASSERT_FALSE(noGroup.has_value());
  EXPECT_EQ(noGroup.error().text(), "waitgroup not provided");

  ASSERT_TRUE(spooler.Start(std::stop_token{}, &wg).has_value());
  auto twice = spooler.Start(std::stop_token{}, &wg);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().text(), "chain monitoring spooler already started");
  EXPECT_EQ(wg.count(), 1);
}

TEST_F(SpoolerTest, DisabledStartsNothingAndWritesNothing) {
  auto disabled = config(1ms);
  disabled.is_disabled = true;
  ASSERT_TRUE(spooler.Configure(disabled).has_value());
  ASSERT_TRUE(spooler.Start(std::stop_token{}, &wg).has_value());
  EXPECT_EQ(wg.count(), 0);
  spooler.Stop();
  wg.wait();
  EXPECT_EQ(testing::entries(spool.path()), 0U);
  EXPECT_TRUE(log.reports().empty());
  // Metrics are still collected.
  store.Rate("korvane", "X", "")->Increment();
  EXPECT_EQ(store.Rate("korvane", "X", "")->GetValue(), 1U);
}

TEST_F(SpoolerTest, PersistentFailureIsLoggedOnceAtErrorThenAtDebug) {
  const std::string notADirectory = spool.file("plain-file");
  { std::ofstream(notADirectory) << "x"; }
  ASSERT_TRUE(
      spooler
          .Configure(
              Config{.service = "korvane", .spool_directory = notADirectory, .flush_interval = 5ms})
          .has_value());
  const std::string failure =
      "failed to move or copy temporary generic metrics spool file to spool directory";
  std::vector<logging::LogCapture::Record> records;
  {
    logging::LogCapture logs(logging::Level::debug);
    ASSERT_TRUE(spooler.Start(std::stop_token{}, &wg).has_value());
    ASSERT_TRUE(log.waitFor(3));
    spooler.Stop();
    wg.wait();
    records = logs.records();
  }
  const auto reports = log.reports();
  EXPECT_EQ(reports[0], FlushReport::error);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i], FlushReport::debug);
  EXPECT_EQ(log.errors()[0], failure);

  int errors = 0;
  int repeats = 0;
  for (const auto& r : records) {
    if (r.level == logging::Level::error) {
      ++errors;
      EXPECT_EQ(r.message, "Failed to flush Chain Monitoring data");
      EXPECT_EQ(r.field("error"), failure);
    }
    if (r.level == logging::Level::debug && r.message == failure) ++repeats;
  }
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(static_cast<std::size_t>(repeats), reports.size() - 1);
}

TEST_F(SpoolerTest, StartAndStopLogTheSettingsInForce) {
  ASSERT_TRUE(spooler
                  .Configure(Config{.service = "Meter-A",
                                    .spool_directory = spool.file("missing"),
                                    .spool_file_name = "a/b"})
                  .has_value());
  logging::LogCapture logs(logging::Level::debug);
  ASSERT_TRUE(spooler.Start(std::stop_token{}, &wg).has_value());
  spooler.Stop();
  wg.wait();
  for (const char* line :
       {"Starting Chain Monitoring spooler", "Using service name meter-a as spool file name",
        "Using default value 5s as flush interval",
        "Using default value 1m0s as aggregation interval",
        "Using default spool directory /nonexistent/default/spool",
        "Stopping Chain Monitoring spooler"}) {
    EXPECT_TRUE(logs.contains(logging::Level::debug, line)) << line;
  }
}

TEST_F(SpoolerTest, FailureAfterRecoveryIsLoggedAtErrorAgain) {
  logging::LogCapture quiet(logging::Level::error);
  bool failing = true;
  std::mutex mu;
  auto env = environment();
  env.rename = [&](const std::string& from, const std::string& to) {
    std::lock_guard lock(mu);
    return !failing && std::rename(from.c_str(), to.c_str()) == 0;
  };
  // While failing, the copy fails too because the target is a directory.
  std::filesystem::create_directory(metricsFile());
  spooler.SetEnvironment(env);
  ASSERT_TRUE(spooler.Configure(config(5ms)).has_value());
  ASSERT_TRUE(spooler.Start(std::stop_token{}, &wg).has_value());
  ASSERT_TRUE(log.waitFor(2));
  {
    std::lock_guard lock(mu);
    failing = false;
    std::filesystem::remove(metricsFile());
  }
  // Wait until a flush succeeded, then break it again.
  for (std::size_t n = 3;; ++n) {
    ASSERT_TRUE(log.waitFor(n));
    if (log.reports().back() == FlushReport::ok) break;
  }
  {
    std::lock_guard lock(mu);
    failing = true;
    std::filesystem::remove(metricsFile());
    std::filesystem::create_directory(metricsFile());
  }
  for (std::size_t n = log.reports().size() + 1;; ++n) {
    ASSERT_TRUE(log.waitFor(n));
    if (log.reports().back() != FlushReport::ok) break;
  }
  spooler.Stop();
  wg.wait();
  const auto reports = log.reports();
  // error, debug..., ok..., error: a failure after a success is new again.
  std::vector<FlushReport> collapsed;
  for (FlushReport r : reports) {
    if (collapsed.empty() || collapsed.back() != r) collapsed.push_back(r);
  }
  ASSERT_GE(collapsed.size(), 3U);
  EXPECT_EQ(collapsed[0], FlushReport::error);
  const auto firstOk = std::find(collapsed.begin(), collapsed.end(), FlushReport::ok);
  ASSERT_NE(firstOk, collapsed.end());
  ASSERT_NE(firstOk + 1, collapsed.end());
  EXPECT_EQ(*(firstOk + 1), FlushReport::error);
}

}  // namespace
}  // namespace korvane::chainmonitoring
