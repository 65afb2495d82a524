#include "logging/rotating_file.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "logging/detail/format.hpp"
#include "test_files.hpp"

namespace korvane::logging {
namespace {

using namespace std::chrono;
using testfiles::ListDir;
using testfiles::ModeOf;
using testfiles::ReadFile;
using testfiles::TempDir;
using testfiles::WriteFile;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr auto kYear = years(1);

// 2025-05-09T11:11:01.042 UTC
const system_clock::time_point kStart = sys_days{year{2025} / May / 9} + 11h + 11min + 1s + 42ms;

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  RotatingFileOptions Options(std::int64_t max_size) {
    RotatingFileOptions o;
    o.filename = dir_ / "service.log";
    o.max_size = max_size;
    o.clock = [this] { return now_.load(); };
    o.monotonic_clock = [this] { return monotonic_.load(); };
    return o;
  }
  // Lets both clocks run on by `elapsed`.
  void Advance(nanoseconds elapsed) {
    now_ = now_.load() + elapsed;
    monotonic_ = monotonic_.load() + elapsed;
  }
  // Fills the file (10 bytes at most) so that the next write rotates it; returns the name the
  // file gets at that rotation. Each call lets a second pass.
  std::string FillAndRotate(RotatingFile& file) {
    const std::string name = RotatedName(now_.load());
    file.Write("123456789\n");
    file.WaitForCleanup();
    Advance(1s);
    return name;
  }
  std::string RotatedName(system_clock::time_point t) const {
    return "service-" + detail::RotationTimestamp(t) + ".log";
  }

  TempDir dir_;
  std::atomic<system_clock::time_point> now_{kStart};
  std::atomic<steady_clock::time_point> monotonic_{steady_clock::time_point(1000h)};
  mode_t old_umask_ = 0;
};

TEST_F(RotatingFileTest, OpensOnFirstWriteMakingDirectoriesAndPrivateFile) {
  auto o = Options(100);
  o.filename = dir_ / "var/log/service.log";
  RotatingFile file(o);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "var"));

  file.Write("first\n");
  EXPECT_EQ(ModeOf(dir_.Path() / "var"), 0755u);
  EXPECT_EQ(ModeOf(dir_.Path() / "var/log"), 0755u);
  EXPECT_EQ(ModeOf(o.filename), 0600u);
  EXPECT_EQ(ReadFile(o.filename), "first\n");
}

TEST_F(RotatingFileTest, AppendsToAnExistingFile) {
  WriteFile(dir_ / "service.log", "old\n");
  ::chmod((dir_ / "service.log").c_str(), 0640);
  RotatingFile file(Options(100));
  file.Write("new\n");
  EXPECT_EQ(ReadFile(dir_ / "service.log"), "old\nnew\n");
  EXPECT_EQ(ModeOf(dir_ / "service.log"), 0640u);
}

// A crash or power loss in the middle of a write leaves the file's last line cut short; the next
// run's first entry goes on a line of its own instead of running into the fragment.
TEST_F(RotatingFileTest, EntryAfterALineCutShortStartsOnALineOfItsOwn) {
  WriteFile(dir_ / "service.log", "{\"a\":1}\n{\"message\":\"cu");
  {
    RotatingFile file(Options(100));
    file.Write("{\"b\":2}\n");
    file.Write("{\"c\":3}\n");
  }
  EXPECT_THAT(testfiles::ReadLines(dir_ / "service.log"),
              ElementsAre("{\"a\":1}", "{\"message\":\"cu", "{\"b\":2}", "{\"c\":3}"));

  // The added line feed counts towards the maximum: 10 + 1 + 10 bytes would pass 20.
  WriteFile(dir_ / "service.log", "0123456789");
  RotatingFile file(Options(20));
  file.Write("abcdefghi\n");
  file.WaitForCleanup();
  EXPECT_EQ(ReadFile(dir_ / RotatedName(kStart)), "0123456789");
  EXPECT_EQ(ReadFile(dir_ / "service.log"), "abcdefghi\n");
  file.Write("jklmnopq\n");
  EXPECT_EQ(ReadFile(dir_ / "service.log"), "abcdefghi\njklmnopq\n");
}

TEST_F(RotatingFileTest, RotatesBeforeAWriteThatWouldPassTheMaximum) {
  RotatingFile file(Options(100));
  const std::string half(49, 'a');
  file.Write(half + "\n");
  file.Write(half + "\n");  // exactly 100 bytes: still fits
  EXPECT_THAT(ListDir(dir_.Path()), ElementsAre("service.log"));

  ::chmod((dir_ / "service.log").c_str(), 0644);
  file.Write("c\n");
  file.WaitForCleanup();
  EXPECT_THAT(ListDir(dir_.Path()),
              ElementsAre("service-2025-05-09T11-11-01.042.log", "service.log"));
  EXPECT_EQ(ReadFile(dir_ / "service-2025-05-09T11-11-01.042.log"), half + "\n" + half + "\n");
  EXPECT_EQ(ReadFile(dir_ / "service.log"), "c\n");
  EXPECT_EQ(ModeOf(dir_ / "service.log"), 0644u);  // the new file takes the replaced one's mode
}

TEST_F(RotatingFileTest, ExistingFileThatWouldOverflowIsRotatedWhenOpened) {
  WriteFile(dir_ / "service.log", std::string(90, 'o'));
  RotatingFile file(Options(100));
  file.Write(std::string(20, 'n'));
  file.WaitForCleanup();
  EXPECT_EQ(ReadFile(dir_ / RotatedName(kStart)), std::string(90, 'o'));
  EXPECT_EQ(ReadFile(dir_ / "service.log"), std::string(20, 'n'));
}

// A log file past 2 GiB, beyond a 32-bit off_t (armhf): appended to while under the maximum,
// rotated once over it, never given up on. The files are sparse, so this writes next to nothing.
TEST_F(RotatingFileTest, FilesLargerThanTwoGibibytesAreAppendedToAndRotated) {
  constexpr std::int64_t kThreeGiB = std::int64_t{3} << 30;
  const auto size_of = [](const std::filesystem::path& path) -> std::int64_t {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? std::int64_t{st.st_size} : -1;
  };
  const auto path = dir_ / "service.log";
  // A sparse file whose last line is whole, so nothing is added before the next entry.
  WriteFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), kThreeGiB - 1), 0);
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "\n", 1), 1);
    ::close(fd);
  }
  {
    RotatingFile file(Options(std::int64_t{4} << 30));
    file.Write("appended\n");
  }
  ASSERT_EQ(size_of(path), kThreeGiB + 9);
  char tail[9] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, tail, sizeof tail, kThreeGiB), 9);
  ::close(fd);
  EXPECT_EQ(std::string_view(tail, sizeof tail), "appended\n");

  RotatingFile file(Options(std::int64_t{3} << 30));
  file.Write("rotated\n");
  EXPECT_EQ(ReadFile(path), "rotated\n");
  EXPECT_EQ(size_of(dir_ / RotatedName(kStart)), kThreeGiB + 9);
}

TEST_F(RotatingFileTest, FifthRotationLeavesTheThreeNewest) {
  RotatingFile file(Options(10));
  std::vector<std::string> rotated;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) rotated.push_back(RotatedName(now_.load()));
    file.Write(std::string(9, static_cast<char>('0' + i)) + "\n");
    file.WaitForCleanup();
    now_ = now_.load() + 1s;
  }
  ASSERT_EQ(rotated.size(), 5u);
  EXPECT_THAT(ListDir(dir_.Path()), ElementsAre(rotated[2], rotated[3], rotated[4], "service.log"));
  EXPECT_EQ(ReadFile(dir_ / rotated[4]), "444444444\n");
  EXPECT_EQ(ReadFile(dir_ / "service.log"), "555555555\n");
}

TEST_F(RotatingFileTest, RemovesRotatedFilesOlderThanOneDayAndNothingElse) {
  const std::vector<std::string> untouched = {
      "other-" + detail::RotationTimestamp(kStart - 48h) + ".log",
      "service-" + detail::RotationTimestamp(kStart - 48h) + ".txt",
      "service-garbage.log",
      "service.log.bak",
  };
  for (const auto& name : untouched) WriteFile(dir_ / name, "x");
  WriteFile(dir_ / RotatedName(kStart - 25h), "old");
  WriteFile(dir_ / RotatedName(kStart - 23h), "recent");

  RotatingFile file(Options(100));
  file.Write("hello\n");
  file.WaitForCleanup();

  std::vector<std::string> want = untouched;
  want.push_back(RotatedName(kStart - 23h));
  want.push_back("service.log");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ListDir(dir_.Path()), want);
}

// A unit that boots with a wrong clock sets it later. After the clock is set back a year the
// files rotated before carry names a year ahead of the ones rotated after; the oldest rotation
// still goes first.
TEST_F(RotatingFileTest, ClockSetBackKeepsTheNewestRotationsByTheirOrder) {
  RotatingFile file(Options(10));
  file.Write("123456789\n");
  std::vector<std::string> rotated;
  for (int i = 0; i < 3; ++i) rotated.push_back(FillAndRotate(file));
  now_ = now_.load() - kYear;
  rotated.push_back(FillAndRotate(file));
  EXPECT_THAT(ListDir(dir_.Path()),
              UnorderedElementsAre(rotated[1], rotated[2], rotated[3], "service.log"));
  rotated.push_back(FillAndRotate(file));
  rotated.push_back(FillAndRotate(file));
  EXPECT_THAT(ListDir(dir_.Path()),
              UnorderedElementsAre(rotated[3], rotated[4], rotated[5], "service.log"));
}

// After the clock is set ten years ahead the files rotated seconds before are not a day old:
// files rotated by this object age on the monotonic clock.
TEST_F(RotatingFileTest, ClockSetAheadDoesNotAgeTheRotationsOfThisRun) {
  RotatingFile file(Options(10));
  file.Write("123456789\n");
  std::vector<std::string> rotated;
  for (int i = 0; i < 3; ++i) rotated.push_back(FillAndRotate(file));
  now_ = now_.load() + 10 * kYear;
  rotated.push_back(FillAndRotate(file));
  EXPECT_THAT(ListDir(dir_.Path()),
              UnorderedElementsAre(rotated[1], rotated[2], rotated[3], "service.log"));

  // 23 hours on, all three are younger than a day; two hours later only the last one rotated is.
  monotonic_ = monotonic_.load() + 23h;
  rotated.push_back(FillAndRotate(file));
  EXPECT_THAT(ListDir(dir_.Path()),
              UnorderedElementsAre(rotated[2], rotated[3], rotated[4], "service.log"));
  monotonic_ = monotonic_.load() + 2h;
  rotated.push_back(FillAndRotate(file));
  EXPECT_THAT(ListDir(dir_.Path()), UnorderedElementsAre(rotated[4], rotated[5], "service.log"));
}

// Files rotated by an earlier run rank behind this run's rotations, whatever their names say, and
// a clock set ahead while the service runs does not make them older than they looked at start.
TEST_F(RotatingFileTest, EarlierRunsFilesRankBehindAndAgeFromWhenFirstSeen) {
  const std::string ahead = RotatedName(kStart + kYear);  // that run's clock was a year ahead
  const std::string recent = RotatedName(kStart - 1h);
  WriteFile(dir_ / ahead, "ahead");
  WriteFile(dir_ / recent, "recent");
  auto o = Options(10);
  o.max_backups = 0;
  {
    RotatingFile file(o);
    file.Write("123456789\n");
    file.WaitForCleanup();
    now_ = now_.load() + 10 * kYear;
    const std::string first = FillAndRotate(file);
    EXPECT_THAT(ListDir(dir_.Path()), UnorderedElementsAre(ahead, recent, first, "service.log"));
    // An hour old at start, 22 hours later still younger than a day; 2 hours on, older.
    monotonic_ = monotonic_.load() + 22h;
    const std::string second = FillAndRotate(file);
    EXPECT_THAT(ListDir(dir_.Path()),
                UnorderedElementsAre(ahead, recent, first, second, "service.log"));
    monotonic_ = monotonic_.load() + 2h;
    const std::string third = FillAndRotate(file);
    EXPECT_THAT(ListDir(dir_.Path()), UnorderedElementsAre(ahead, second, third, "service.log"));
  }

  // With at most three kept, this run's rotations push out the one named a year ahead.
  for (const auto& name : ListDir(dir_.Path())) std::filesystem::remove(dir_.Path() / name);
  now_ = kStart;
  WriteFile(dir_ / ahead, "ahead");
  RotatingFile file(Options(10));
  file.Write("123456789\n");
  std::vector<std::string> rotated;
  for (int i = 0; i < 2; ++i) rotated.push_back(FillAndRotate(file));
  EXPECT_THAT(ListDir(dir_.Path()),
              UnorderedElementsAre(ahead, rotated[0], rotated[1], "service.log"));
  rotated.push_back(FillAndRotate(file));
  EXPECT_THAT(ListDir(dir_.Path()),
              UnorderedElementsAre(rotated[0], rotated[1], rotated[2], "service.log"));
}

TEST_F(RotatingFileTest, RotationsWithinOneMillisecondKeepEveryFile) {
  RotatingFile file(Options(4));
  for (const char* entry : {"aaa\n", "bbb\n", "ccc\n"}) file.Write(entry);
  file.WaitForCleanup();
  EXPECT_THAT(ListDir(dir_.Path()),
              ElementsAre(RotatedName(kStart), RotatedName(kStart + 1ms), "service.log"));
  EXPECT_EQ(ReadFile(dir_ / RotatedName(kStart + 1ms)), "bbb\n");
}

TEST_F(RotatingFileTest, EntryLargerThanTheMaximumIsWrittenWholeIntoItsOwnFile) {
  RotatingFile file(Options(10));
  file.Write("small\n");
  const std::string huge(30, 'h');
  file.Write(huge);
  file.Write("next\n");
  file.WaitForCleanup();
  EXPECT_EQ(ReadFile(dir_ / RotatedName(kStart)), "small\n");
  EXPECT_EQ(ReadFile(dir_ / RotatedName(kStart + 1ms)), huge);
  EXPECT_EQ(ReadFile(dir_ / "service.log"), "next\n");
}

TEST_F(RotatingFileTest, UnusablePathDropsEntriesSilently) {
  WriteFile(dir_ / "plain", "a file, not a directory");
  auto o = Options(100);
  o.filename = dir_ / "plain/service.log";
  RotatingFile file(o);
  file.Write("lost\n");
  file.Write("lost too\n");
  EXPECT_EQ(ReadFile(dir_ / "plain"), "a file, not a directory");
}

TEST_F(RotatingFileTest, MaximumOfZeroOrLessMeansOneHundredMebibytes) {
  EXPECT_EQ(RotatingFile(Options(0)).MaxSize(), 100 * kMebibyte);
  EXPECT_EQ(RotatingFile(Options(-5)).MaxSize(), 100 * kMebibyte);
}

TEST_F(RotatingFileTest, ConcurrentWritersLoseNoLine) {
  auto o = Options(1000);
  o.max_backups = 0;
  o.max_age = {};
  RotatingFile file(o);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&file, &now = now_, t] {
        for (int i = 0; i < 250; ++i) {
          file.Write(fmt::format("thread {} line {:03}\n", t, i));
          now = now.load() + 1ms;
        }
      });
    }
  }
  file.WaitForCleanup();
  std::size_t lines = 0;
  for (const auto& name : ListDir(dir_.Path())) {
    const std::string content = ReadFile(dir_.Path() / name);
    EXPECT_LE(content.size(), 1000u);
    for (const auto& line : testfiles::ReadLines(dir_.Path() / name)) {
      EXPECT_THAT(line, ::testing::MatchesRegex("thread [0-3] line [0-9]{3}"));
      ++lines;
    }
  }
  EXPECT_EQ(lines, 1000u);
}

}  // namespace
}  // namespace korvane::logging
