#include "chainmonitoring/spooler.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "fake_clock.hpp"
#include "logging/testing.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"

namespace korvane::chainmonitoring {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;

constexpr auto kDeadline = 10s;

// Records what the flush worker reports and lets a test wait for it.
class FlushLog {
 public:
  std::function<void(const Status&, FlushReport)> Observer() {
    return [this](const Status& result, FlushReport report) {
      std::lock_guard lock(mu_);
      reports_.push_back(report);
      errors_.push_back(result ? std::string() : result.error().Text());
      cv_.notify_all();
    };
  }
  // True once at least n flushes have been reported.
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return reports_.size() >= n; });
  }
  std::vector<FlushReport> Reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }
  std::vector<std::string> Errors() {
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
    store_.SetClock(clock_.AsClock());
    spooler_.SetEnvironment(Environment());
  }
  void TearDown() override {
    spooler_.Stop();
    wg_.Wait();
  }
  SpoolerEnvironment Environment() {
    return {.clock = clock_.AsClock(),
            .default_spool_directory = "/nonexistent/default/spool",
            .file_ops = {},
            .on_flush = log_.Observer()};
  }
  Config MakeConfig(std::chrono::nanoseconds flush = 0ns) {
    return Config{.service = "korvane", .spool_directory = spool_.Str(), .flush_interval = flush};
  }
  std::string MetricsFile() const { return spool_.File("korvane.txt"); }
  std::string StatsFile() const { return spool_.File("korvane_stats.txt"); }
  // The names in the spool directory, sorted; dot-files left behind by a flush would show here.
  std::vector<std::string> SpoolEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(spool_.Path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::string> LiveFiles() { return {"korvane.txt", "korvane_stats.txt"}; }

  WaitGroup wg_;  // first: outlives the spooler's worker, which reports to it until joined
  testing::FakeClock clock_;
  Store store_;
  Spooler spooler_{store_};
  testing::TempDir spool_;
  FlushLog log_;
};

TEST_F(SpoolerTest, SpoolFilesByteForByte) {
  ASSERT_TRUE(spooler_.Configure(MakeConfig()).has_value());
  auto histogram = store_.Histogram("korvane", "ToKAVU_Korvane_2xx", 60s);
  histogram->WithUnit(kUnitMilliseconds);
  for (double v : {10, 20, 30, 40}) histogram->Append(v);
  store_.Rate("korvane", "ToRS_DHS", "md030a_sent_ok")->IncrementBy(120);
  store_.Rate("korvane", "ToRS_DHS", "never_counted");
  store_.Rate("{{.Service}}", "FromRS_DHS", "")->Increment();
  store_.Rate("other", "X", "")->Increment();

  ASSERT_TRUE(spooler_.Flush().has_value());
  // Checks in name order: "other", "korvane", then "{{.Service}}" written as korvane.
  EXPECT_EQ(ReadFile(MetricsFile()),
            "<<<tvk_generic_metrics>>>\n"
            "korvane multi,gauge:ms ToKAVU_Korvane_2xx,Avg 25.0\n"
            "korvane multi,gauge:ms ToKAVU_Korvane_2xx,Median 25.0\n"
            "korvane multi,gauge:ms ToKAVU_Korvane_2xx,P95 35.0\n"
            "korvane multi,gauge:ms ToKAVU_Korvane_2xx,Max 40.0\n"
            "korvane multi,rate:/m ToKAVU_Korvane_2xx,Count 4\n"
            "korvane multi,rate ToRS_DHS,md030a_sent_ok 120\n"
            "other rate X 1\n"
            "korvane rate FromRS_DHS 1\n");
  EXPECT_EQ(ReadFile(StatsFile()), "<<<stats>>>\nFORMAT=MLF1\n");
  EXPECT_EQ(SpoolEntries(), LiveFiles());
}

TEST_F(SpoolerTest, EmptyStoreAndStatsLines) {
  ASSERT_TRUE(spooler_.Configure(MakeConfig()).has_value());
  ASSERT_TRUE(spooler_.Flush().has_value());
  EXPECT_EQ(ReadFile(MetricsFile()), "<<<tvk_generic_metrics>>>\n");
  EXPECT_EQ(ReadFile(StatsFile()), "<<<stats>>>\nFORMAT=MLF1\n");

  auto stat = NewGauge("S", "x");
  (*stat)->SetValue(1.25);
  store_.AddStat("{{.Service}}", *stat);
  clock_.Advance(2s);
  ASSERT_TRUE(spooler_.Flush().has_value());
  EXPECT_EQ(ReadFile(StatsFile()),
            "<<<stats>>>\nFORMAT=MLF1\n2025-05-09 11:11:03 korvane multi,gauge S,x 1.2\n");
}

TEST(SpoolTimestamp, UTCWithoutFractionOrZone) {
  using std::chrono::system_clock;
  EXPECT_EQ(GetChainMonitoringTimestamp(system_clock::time_point(1746789061s + 999ms)),
            "2025-05-09 11:11:01");
  EXPECT_EQ(GetChainMonitoringTimestamp(system_clock::time_point(0s)), "1970-01-01 00:00:00");
  // Beyond 2038-01-19T03:14:07Z, the end of a 32-bit time_t (armhf).
  EXPECT_EQ(GetChainMonitoringTimestamp(
                std::chrono::sys_days{std::chrono::year{2040} / std::chrono::July / 1} + 12h +
                30min + 5s),
            "2040-07-01 12:30:05");
}

TEST_F(SpoolerTest, EveryFlushRenamesANewReadableFileOverTheLiveOne) {
  ASSERT_TRUE(spooler_.Configure(MakeConfig()).has_value());
  // The mode does not depend on the umask: the agent may run as another user.
  const mode_t mask = ::umask(077);
  ASSERT_TRUE(spooler_.Flush().has_value());
  ::umask(mask);
  struct stat before{};
  ASSERT_EQ(::stat(MetricsFile().c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0644U);
  struct stat stats{};
  ASSERT_EQ(::stat(StatsFile().c_str(), &stats), 0);
  EXPECT_EQ(stats.st_mode & 0777, 0644U);

  std::vector<std::pair<std::string, std::string>> renames;
  auto env = Environment();
  env.file_ops.rename = [&](const char* from, const char* to) {
    renames.emplace_back(from, to);
    return std::rename(from, to);
  };
  spooler_.SetEnvironment(env);
  ASSERT_TRUE(spooler_.Flush().has_value());
  struct stat after{};
  ASSERT_EQ(::stat(MetricsFile().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file moved in, not the old one rewritten
  EXPECT_EQ(after.st_mode & 0777, 0644U);
  ASSERT_EQ(renames.size(), 2U);
  // The new content is written next to the live file, under a name the agent skips.
  for (const auto& [from, to] : renames) {
    const std::filesystem::path source(from);
    EXPECT_EQ(source.parent_path(), spool_.Path());
    EXPECT_TRUE(
        source.filename().string().starts_with("." + std::filesystem::path(to).filename().string()))
        << from;
  }
  EXPECT_EQ(SpoolEntries(), LiveFiles());
}

// A reader polling the spool file while flushes run sees either the previous file or the next,
// never an empty or partial one; also when $TMPDIR lies on another file system than the spool
// directory (tmpfs and a disk), where a copy into place would truncate the live file first.
TEST_F(SpoolerTest, ReaderNeverSeesAnEmptyOrPartialFile) {
  testsupport::ScopedEnv env;
  if (std::filesystem::exists("/dev/shm")) env.Set("TMPDIR", "/dev/shm");
  ASSERT_TRUE(spooler_.Configure(MakeConfig()).has_value());
  constexpr int kRates = 400;  // some 25 KiB, written in several pieces
  for (int i = 0; i < kRates; ++i) {
    store_.Rate("korvane", "FromRS_DHS", fmt::format("frame_with_a_long_subtitle_{:04}", i))
        ->Increment();
  }
  ASSERT_TRUE(spooler_.Flush().has_value());
  const std::string expected_head = "<<<tvk_generic_metrics>>>\n";
  const std::string expected_tail = "frame_with_a_long_subtitle_0399 1\n";
  const std::size_t expected_size = ReadFile(MetricsFile()).size();

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::string first_torn;
  std::thread reader([&] {
    while (!done.load()) {
      const std::string content = ReadFile(MetricsFile());
      ++reads;
      if (content.size() != expected_size || !content.starts_with(expected_head) ||
          !content.ends_with(expected_tail)) {
        if (torn++ == 0) first_torn = content.substr(0, 80);
      }
    }
  });
  for (int flush = 0; flush < 200; ++flush) {
    if (!spooler_.Flush().has_value()) ADD_FAILURE() << "flush failed";
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads; first: '" << first_torn << "'";
}

TEST_F(SpoolerTest, LookupsDoNotWaitForTheFilesOfAFlush) {
  std::mutex mu;
  std::condition_variable cv;
  bool in_rename = false;
  bool released = false;
  bool timed_out = false;
  auto env = Environment();
  env.file_ops.rename = [&](const char* from, const char* to) {
    std::unique_lock lock(mu);
    in_rename = true;
    cv.notify_all();
    timed_out = !cv.wait_for(lock, kDeadline, [&] { return released; });
    return std::rename(from, to);
  };
  spooler_.SetEnvironment(env);
  ASSERT_TRUE(spooler_.Configure(MakeConfig()).has_value());
  std::thread flusher([&] { EXPECT_TRUE(spooler_.Flush().has_value()); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kDeadline, [&] { return in_rename; }));
  }
  // The flush is stuck moving its file; counting goes on meanwhile.
  const auto context = spooler_.GetLookupContext();
  store_.Rate(context.check, "X", "")->Increment();
  EXPECT_EQ(spooler_.GetService(), "korvane");
  {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  flusher.join();
  EXPECT_FALSE(timed_out);
}

// One way for a flush to fail: how it is provoked and the error it must report.
struct FlushFailureCase {
  std::string name;
  // Prepares the spool directory or the file operations; returns the expected error text.
  std::function<std::string(const testing::TempDir& spool, detail::FileOps& ops)> arrange;
};

// What a test listing shows of a case (instead of its bytes).
void PrintTo(const FlushFailureCase& c, std::ostream* os) { *os << c.name; }

std::string Errno(int error) { return std::strerror(error); }

class SpoolerFlushFailure : public SpoolerTest,
                            public ::testing::WithParamInterface<FlushFailureCase> {};

// Whatever fails, the previous spool file stays as it was, no dot-file is left behind, and the
// error names its cause.
TEST_P(SpoolerFlushFailure, KeepsThePreviousFileAndReportsTheCause) {
  ASSERT_TRUE(spooler_.Configure(MakeConfig()).has_value());
  store_.Rate("korvane", "X", "")->Increment();
  ASSERT_TRUE(spooler_.Flush().has_value());
  const std::string previous = ReadFile(MetricsFile());

  auto env = Environment();
  const std::string expected = GetParam().arrange(spool_, env.file_ops);
  spooler_.SetEnvironment(env);
  store_.Rate("korvane", "X", "")->Increment();
  auto result = spooler_.Flush();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), expected);
  EXPECT_EQ(ReadFile(MetricsFile()), previous);
  EXPECT_EQ(SpoolEntries(), LiveFiles());
}

// Fails every write once `after` bytes have been written, as a disk that fills up.
detail::FileOps DiskFullAfter(std::size_t after) {
  auto written = std::make_shared<std::size_t>(0);
  return {.write = [written, after](int fd, const void* data, std::size_t size) -> ssize_t {
    if (*written >= after) {
      errno = ENOSPC;
      return -1;
    }
    const std::size_t n = std::min(size, after - *written);
    const ssize_t done = ::write(fd, data, n);
    if (done > 0) *written += static_cast<std::size_t>(done);
    return done;
  }};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpoolerFlushFailure,
    ::testing::Values(
        FlushFailureCase{"DiskFullAtTheFirstWrite",
                         [](const testing::TempDir& spool, detail::FileOps& ops) {
                           ops = DiskFullAfter(0);
                           return "failed to write temporary generic metrics spool file: write "
                                  "in " +
                                  spool.Str() + ": " + Errno(ENOSPC);
                         }},
        FlushFailureCase{"DiskFullHalfWay",
                         [](const testing::TempDir& spool, detail::FileOps& ops) {
                           ops = DiskFullAfter(10);
                           return "failed to write temporary generic metrics spool file: write "
                                  "in " +
                                  spool.Str() + ": " + Errno(ENOSPC);
                         }},
        FlushFailureCase{"CloseFails",
                         [](const testing::TempDir& spool, detail::FileOps& ops) {
                           ops.close = [](int fd) {
                             ::close(fd);
                             errno = EIO;
                             return -1;
                           };
                           return "failed to write temporary generic metrics spool file: close "
                                  "in " +
                                  spool.Str() + ": " + Errno(EIO);
                         }},
        FlushFailureCase{"SyncFails",
                         [](const testing::TempDir& spool, detail::FileOps& ops) {
                           ops.fsync = [](int) {
                             errno = EIO;
                             return -1;
                           };
                           return "failed to write temporary generic metrics spool file: sync "
                                  "in " +
                                  spool.Str() + ": " + Errno(EIO);
                         }},
        FlushFailureCase{"RenameFails",
                         [](const testing::TempDir& spool, detail::FileOps& ops) {
                           ops.rename = [](const char*, const char*) {
                             errno = EXDEV;
                             return -1;
                           };
                           return "failed to move or copy temporary generic metrics spool file "
                                  "to spool directory: rename to " +
                                  spool.File("korvane.txt") + ": " + Errno(EXDEV);
                         }}),
    [](const auto& p) { return p.param.name; });

// What a descriptor refers to, as the kernel names it.
std::string PathOf(int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// A power cut must not leave an empty or stale spool file under the live name: the new content
// is on the disk before the rename, and the rename is on the disk before the flush ends.
TEST_F(SpoolerTest, SyncsTheFileBeforeTheRenameAndTheDirectoryAfter) {
  std::vector<std::string> calls;
  auto env = Environment();
  env.file_ops.fsync = [&](int fd) {
    calls.push_back("sync " + PathOf(fd));
    return ::fsync(fd);
  };
  env.file_ops.rename = [&](const char* from, const char* to) {
    calls.push_back(fmt::format("rename {} {}", from, to));
    return std::rename(from, to);
  };
  spooler_.SetEnvironment(env);
  ASSERT_TRUE(spooler_.Configure(MakeConfig()).has_value());
  ASSERT_TRUE(spooler_.Flush().has_value());

  ASSERT_EQ(calls.size(), 6U) << fmt::format("{}", fmt::join(calls, "\n"));
  const std::string dir = std::filesystem::canonical(spool_.Path()).string();
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string live = i == 0 ? "korvane.txt" : "korvane_stats.txt";
    SCOPED_TRACE(live);
    const std::string& sync_file = calls[3 * i];
    const std::string& rename = calls[3 * i + 1];
    ASSERT_TRUE(sync_file.starts_with("sync " + dir + "/." + live)) << sync_file;
    const std::string temp = spool_.Str() + sync_file.substr(("sync " + dir).size());
    EXPECT_EQ(rename, "rename " + temp + " " + spool_.File(live));
    EXPECT_EQ(calls[3 * i + 2], "sync " + dir);
  }
}

// The rename has happened when the directory cannot be synced: the new file is in place, and the
// failure is reported as a move that may not last.
TEST_F(SpoolerTest, DirectorySyncFailureIsReported) {
  auto env = Environment();
  env.file_ops.fsync = [](int fd) {
    if (std::filesystem::is_directory(PathOf(fd))) {
      errno = EIO;
      return -1;
    }
    return ::fsync(fd);
  };
  spooler_.SetEnvironment(env);
  ASSERT_TRUE(spooler_.Configure(MakeConfig()).has_value());
  store_.Rate("korvane", "X", "")->Increment();
  auto result = spooler_.Flush();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(),
            "failed to move or copy temporary generic metrics spool file to spool directory: "
            "sync " +
                spool_.Str() + ": " + Errno(EIO));
  EXPECT_EQ(ReadFile(MetricsFile()), "<<<tvk_generic_metrics>>>\nkorvane rate X 1\n");
  EXPECT_EQ(SpoolEntries(), std::vector<std::string>{"korvane.txt"});
}

// A run that ended between writing a dot-file and renaming it (a crash, a kill, a power cut) left
// the dot-file behind; the next start removes it, and only what matches the spooler's own names.
TEST_F(SpoolerTest, StartRemovesDotFilesAnEarlierRunLeftAndNothingElse) {
  const std::vector<std::string> leftovers = {".korvane.txt1234567890", ".korvane.txt7",
                                              ".korvane_stats.txt42"};
  const std::vector<std::string> others = {
      ".korvane.txt",             // no random part
      ".korvane.txt12345678901",  // more digits than a dot-file gets
      ".korvane.txt12a",
      ".korvane.txt.bak",
      "korvane.txt123",  // not a dot-file
      ".other.txt123",   // another service's
      ".korvane_stats.txt",
      "notes.txt",
  };
  for (const auto& name : leftovers) std::ofstream(spool_.File(name)) << "<<<tvk_generic";
  for (const auto& name : others) std::ofstream(spool_.File(name)) << "keep";
  std::filesystem::create_directory(spool_.File(".korvane.txt55"));
  std::filesystem::create_symlink(spool_.File("notes.txt"), spool_.File(".korvane.txt66"));

  ASSERT_TRUE(spooler_.Configure(MakeConfig(1h)).has_value());
  logging::LogCapture logs(logging::Level::kInfo);
  ASSERT_TRUE(spooler_.Start(std::stop_token{}, &wg_).has_value());

  std::vector<std::string> want = others;
  want.insert(want.end(), {".korvane.txt55", ".korvane.txt66"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(SpoolEntries(), want);
  EXPECT_EQ(ReadFile(spool_.File("notes.txt")), "keep");
  for (const auto& name : leftovers) {
    EXPECT_TRUE(logs.Contains(logging::Level::kInfo,
                              "Removed leftover temporary spool file " + spool_.File(name)))
        << name;
  }
}

TEST_F(SpoolerTest, FlushErrors) {
  // A regular file where the spool directory should be: no file can be created in it.
  const std::string not_a_directory = spool_.File("plain-file");
  {
    std::ofstream(not_a_directory) << "x";
  }
  ASSERT_TRUE(spooler_.Configure(Config{.service = "korvane", .spool_directory = not_a_directory})
                  .has_value());
  auto result = spooler_.Flush();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(),
            "failed to create temporary generic metrics spool file: create in " + not_a_directory +
                ": " + Errno(ENOTDIR));

  // The live file is a directory: the rename over it fails; the stats file is not attempted.
  ASSERT_TRUE(spooler_.Configure(MakeConfig()).has_value());
  std::filesystem::create_directory(MetricsFile());
  result = spooler_.Flush();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(),
            "failed to move or copy temporary generic metrics spool file to spool directory: "
            "rename to " +
                MetricsFile() + ": " + Errno(EISDIR));
  EXPECT_FALSE(std::filesystem::exists(StatsFile()));
  EXPECT_EQ(SpoolEntries(), (std::vector<std::string>{"korvane.txt", "plain-file"}));

  Store other;
  Spooler unconfigured(other);
  ASSERT_FALSE(unconfigured.Flush().has_value());
}

TEST_F(SpoolerTest, WorkerWritesBothFilesAtTheFlushInterval) {
  ASSERT_TRUE(spooler_.Configure(MakeConfig(50ms)).has_value());
  store_.Rate("korvane", "X", "")->Increment();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(spooler_.Start(std::stop_token{}, &wg_).has_value());
  EXPECT_EQ(wg_.Count(), 1);
  ASSERT_TRUE(log_.WaitFor(1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_EQ(ReadFile(MetricsFile()), "<<<tvk_generic_metrics>>>\nkorvane rate X 1\n");
  EXPECT_EQ(ReadFile(StatsFile()), "<<<stats>>>\nFORMAT=MLF1\n");

  store_.Rate("korvane", "X", "")->Increment();
  // A flush under way across the increment may still write 1 (under emulation reading the files
  // above takes longer than the interval); the second flush reported from here on began after it.
  const std::size_t seen = log_.Reports().size();
  ASSERT_TRUE(log_.WaitFor(seen + 2));
  EXPECT_EQ(ReadFile(MetricsFile()), "<<<tvk_generic_metrics>>>\nkorvane rate X 2\n");
  for (FlushReport r : log_.Reports()) EXPECT_EQ(r, FlushReport::kOk);

  spooler_.Stop();
  wg_.Wait();
  EXPECT_EQ(wg_.Count(), 0);
}

TEST_F(SpoolerTest, StopEndsTheWaitWithoutAFlush) {
  ASSERT_TRUE(spooler_.Configure(MakeConfig(1h)).has_value());
  ASSERT_TRUE(spooler_.Start(std::stop_token{}, &wg_).has_value());
  spooler_.Stop();
  wg_.Wait();
  EXPECT_TRUE(log_.Reports().empty());
  EXPECT_EQ(testing::Entries(spool_.Path()), 0U);
}

// The spooler owns its worker: Stop() returns once it has ended, and so does the destructor.
TEST_F(SpoolerTest, StopAndDestructionJoinTheWorker) {
  ASSERT_TRUE(spooler_.Configure(MakeConfig(1h)).has_value());
  ASSERT_TRUE(spooler_.Start(std::stop_token{}, &wg_).has_value());
  spooler_.Stop();
  EXPECT_EQ(wg_.Count(), 0);
  spooler_.Stop();
  ASSERT_TRUE(spooler_.Start(std::stop_token{}, &wg_).has_value());
  EXPECT_EQ(wg_.Count(), 1);

  WaitGroup wg;
  {
    Spooler local(store_);
    local.SetEnvironment(Environment());
    ASSERT_TRUE(local.Configure(MakeConfig(1h)).has_value());
    ASSERT_TRUE(local.Start(std::stop_token{}, &wg).has_value());
    EXPECT_EQ(wg.Count(), 1);
  }
  EXPECT_EQ(wg.Count(), 0);
}

TEST_F(SpoolerTest, CallerCancellationEndsTheWorker) {
  ASSERT_TRUE(spooler_.Configure(MakeConfig(1h)).has_value());
  std::stop_source shared;
  ASSERT_TRUE(spooler_.Start(shared.get_token(), &wg_).has_value());
  shared.request_stop();
  wg_.Wait();
  EXPECT_TRUE(log_.Reports().empty());
  // Once it has ended, the spooler may be started again.
  ASSERT_TRUE(spooler_.Start(std::stop_token{}, &wg_).has_value());
}

TEST_F(SpoolerTest, StartErrors) {
  auto not_set = spooler_.Start(std::stop_token{}, &wg_);
  ASSERT_FALSE(not_set.has_value());
  EXPECT_EQ(not_set.error().Text(), "configuration not set");

  ASSERT_TRUE(spooler_.Configure(MakeConfig(1h)).has_value());
  auto no_group = spooler_.Start(std::stop_token{}, nullptr);
  ASSERT_FALSE(no_group.has_value());
  EXPECT_EQ(no_group.error().Text(), "waitgroup not provided");

  ASSERT_TRUE(spooler_.Start(std::stop_token{}, &wg_).has_value());
  auto twice = spooler_.Start(std::stop_token{}, &wg_);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().Text(), "chain monitoring spooler already started");
  EXPECT_EQ(wg_.Count(), 1);
}

TEST_F(SpoolerTest, DisabledStartsNothingAndWritesNothing) {
  auto disabled = MakeConfig(1ms);
  disabled.is_disabled = true;
  ASSERT_TRUE(spooler_.Configure(disabled).has_value());
  ASSERT_TRUE(spooler_.Start(std::stop_token{}, &wg_).has_value());
  EXPECT_EQ(wg_.Count(), 0);
  spooler_.Stop();
  wg_.Wait();
  EXPECT_EQ(testing::Entries(spool_.Path()), 0U);
  EXPECT_TRUE(log_.Reports().empty());
  // Metrics are still collected.
  store_.Rate("korvane", "X", "")->Increment();
  EXPECT_EQ(store_.Rate("korvane", "X", "")->GetValue(), 1U);
}

TEST_F(SpoolerTest, PersistentFailureIsLoggedOnceAtErrorThenAtDebug) {
  // A full disk: every flush fails the same way.
  auto env = Environment();
  env.file_ops = DiskFullAfter(0);
  spooler_.SetEnvironment(env);
  ASSERT_TRUE(spooler_.Configure(MakeConfig(5ms)).has_value());
  const std::string failure = "failed to write temporary generic metrics spool file: write in " +
                              spool_.Str() + ": " + Errno(ENOSPC);
  std::vector<logging::LogCapture::Record> records;
  {
    logging::LogCapture logs(logging::Level::kDebug);
    ASSERT_TRUE(spooler_.Start(std::stop_token{}, &wg_).has_value());
    ASSERT_TRUE(log_.WaitFor(3));
    spooler_.Stop();
    wg_.Wait();
    records = logs.Records();
  }
  const auto reports = log_.Reports();
  EXPECT_EQ(reports[0], FlushReport::kError);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i], FlushReport::kDebug);
  EXPECT_EQ(log_.Errors()[0], failure);

  int errors = 0;
  int repeats = 0;
  for (const auto& r : records) {
    if (r.level == logging::Level::kError) {
      ++errors;
      EXPECT_EQ(r.message, "Failed to flush Chain Monitoring data");
      EXPECT_EQ(r.FieldValue("error"), failure);
    }
    if (r.level == logging::Level::kDebug && r.message == failure) ++repeats;
  }
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(static_cast<std::size_t>(repeats), reports.size() - 1);
  EXPECT_TRUE(SpoolEntries().empty());
}

TEST_F(SpoolerTest, StartAndStopLogTheSettingsInForce) {
  ASSERT_TRUE(spooler_
                  .Configure(Config{.service = "Meter-A",
                                    .spool_directory = spool_.File("missing"),
                                    .spool_file_name = "a/b"})
                  .has_value());
  logging::LogCapture logs(logging::Level::kDebug);
  ASSERT_TRUE(spooler_.Start(std::stop_token{}, &wg_).has_value());
  spooler_.Stop();
  wg_.Wait();
  for (const char* line :
       {"Starting Chain Monitoring spooler", "Using service name meter-a as spool file name",
        "Using default value 5s as flush interval",
        "Using default value 1m0s as aggregation interval",
        "Using default spool directory /nonexistent/default/spool",
        "Stopping Chain Monitoring spooler"}) {
    EXPECT_TRUE(logs.Contains(logging::Level::kDebug, line)) << line;
  }
}

TEST_F(SpoolerTest, FailureAfterRecoveryIsLoggedAtErrorAgain) {
  logging::LogCapture quiet(logging::Level::kError);
  // While the live file's name is taken by a directory, the rename over it fails. The worker may
  // rename a file into place between the removal and the creation, hence the loop.
  auto block = [&] {
    std::error_code ignored;
    while (!std::filesystem::is_directory(MetricsFile())) {
      std::filesystem::remove(MetricsFile(), ignored);
      std::filesystem::create_directory(MetricsFile(), ignored);
    }
  };
  block();
  ASSERT_TRUE(spooler_.Configure(MakeConfig(5ms)).has_value());
  ASSERT_TRUE(spooler_.Start(std::stop_token{}, &wg_).has_value());
  ASSERT_TRUE(log_.WaitFor(2));
  std::filesystem::remove(MetricsFile());
  // Wait until a flush succeeded, then break it again.
  for (std::size_t n = 3;; ++n) {
    ASSERT_TRUE(log_.WaitFor(n));
    if (log_.Reports().back() == FlushReport::kOk) break;
  }
  block();
  for (std::size_t n = log_.Reports().size() + 1;; ++n) {
    ASSERT_TRUE(log_.WaitFor(n));
    if (log_.Reports().back() != FlushReport::kOk) break;
  }
  spooler_.Stop();
  wg_.Wait();
  const auto reports = log_.Reports();
  // error, debug..., ok..., error: a failure after a success is new again.
  std::vector<FlushReport> collapsed;
  for (FlushReport r : reports) {
    if (collapsed.empty() || collapsed.back() != r) collapsed.push_back(r);
  }
  ASSERT_GE(collapsed.size(), 3U);
  EXPECT_EQ(collapsed[0], FlushReport::kError);
  const auto first_ok = std::find(collapsed.begin(), collapsed.end(), FlushReport::kOk);
  ASSERT_NE(first_ok, collapsed.end());
  ASSERT_NE(first_ok + 1, collapsed.end());
  EXPECT_EQ(*(first_ok + 1), FlushReport::kError);
}

}  // namespace
}  // namespace korvane::chainmonitoring
