#include "logging/rotating_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "logging/detail/format.hpp"
#include "test_files.hpp"

namespace korvane::logging {
namespace {

using namespace std::chrono;
using testfiles::list_dir;
using testfiles::mode_of;
using testfiles::read_file;
using testfiles::TempDir;
using testfiles::write_file;
using ::testing::ElementsAre;

// 2025-05-09T11:11:01.042 UTC
const system_clock::time_point kStart = sys_days{year{2025} / May / 9} + 11h + 11min + 1s + 42ms;

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  RotatingFileOptions options(std::int64_t max_size) {
    RotatingFileOptions o;
    o.filename = dir_ / "service.log";
    o.max_size = max_size;
    o.clock = [this] { return now_.load(); };
    return o;
  }
  std::string rotated_name(system_clock::time_point t) const {
    return "service-" + detail::rotation_timestamp(t) + ".log";
  }

  TempDir dir_;
  std::atomic<system_clock::time_point> now_{kStart};
  mode_t old_umask_ = 0;
};

TEST_F(RotatingFileTest, OpensOnFirstWriteMakingDirectoriesAndPrivateFile) {
  auto o = options(100);
  o.filename = dir_ / "var/log/service.log";
  RotatingFile file(o);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "var"));

  file.write("first\n");
  EXPECT_EQ(mode_of(dir_.path() / "var"), 0755u);
  EXPECT_EQ(mode_of(dir_.path() / "var/log"), 0755u);
  EXPECT_EQ(mode_of(o.filename), 0600u);
  EXPECT_EQ(read_file(o.filename), "first\n");
}

TEST_F(RotatingFileTest, AppendsToAnExistingFile) {
  write_file(dir_ / "service.log", "old\n");
  ::chmod((dir_ / "service.log").c_str(), 0640);
  RotatingFile file(options(100));
  file.write("new\n");
  EXPECT_EQ(read_file(dir_ / "service.log"), "old\nnew\n");
  EXPECT_EQ(mode_of(dir_ / "service.log"), 0640u);
}

TEST_F(RotatingFileTest, RotatesBeforeAWriteThatWouldPassTheMaximum) {
  RotatingFile file(options(100));
  const std::string half(49, 'a');
  file.write(half + "\n");
  file.write(half + "\n");  // exactly 100 bytes: still fits
  EXPECT_THAT(list_dir(dir_.path()), ElementsAre("service.log"));

  ::chmod((dir_ / "service.log").c_str(), 0644);
  file.write("c\n");
  file.wait_for_cleanup();
  EXPECT_THAT(list_dir(dir_.path()),
              ElementsAre("service-2025-05-09T11-11-01.042.log", "service.log"));
  EXPECT_EQ(read_file(dir_ / "service-2025-05-09T11-11-01.042.log"), half + "\n" + half + "\n");
  EXPECT_EQ(read_file(dir_ / "service.log"), "c\n");
  EXPECT_EQ(mode_of(dir_ / "service.log"), 0644u);  // the new file takes the replaced one's mode
}

TEST_F(RotatingFileTest, ExistingFileThatWouldOverflowIsRotatedWhenOpened) {
  write_file(dir_ / "service.log", std::string(90, 'o'));
  RotatingFile file(options(100));
  file.write(std::string(20, 'n'));
  file.wait_for_cleanup();
  EXPECT_EQ(read_file(dir_ / rotated_name(kStart)), std::string(90, 'o'));
  EXPECT_EQ(read_file(dir_ / "service.log"), std::string(20, 'n'));
}

TEST_F(RotatingFileTest, FifthRotationLeavesTheThreeNewest) {
  RotatingFile file(options(10));
  std::vector<std::string> rotated;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) rotated.push_back(rotated_name(now_.load()));
    file.write(std::string(9, static_cast<char>('0' + i)) + "\n");
    file.wait_for_cleanup();
    now_ = now_.load() + 1s;
  }
  ASSERT_EQ(rotated.size(), 5u);
  EXPECT_THAT(list_dir(dir_.path()),
              ElementsAre(rotated[2], rotated[3], rotated[4], "service.log"));
  EXPECT_EQ(read_file(dir_ / rotated[4]), "444444444\n");
  EXPECT_EQ(read_file(dir_ / "service.log"), "555555555\n");
}

TEST_F(RotatingFileTest, RemovesRotatedFilesOlderThanOneDayAndNothingElse) {
  const std::vector<std::string> untouched = {
      "other-" + detail::rotation_timestamp(kStart - 48h) + ".log",
      "service-" + detail::rotation_timestamp(kStart - 48h) + ".txt",
      "service-garbage.log",
      "service.log.bak",
  };
  for (const auto& name : untouched) write_file(dir_ / name, "x");
  write_file(dir_ / rotated_name(kStart - 25h), "old");
  write_file(dir_ / rotated_name(kStart - 23h), "recent");

  RotatingFile file(options(100));
  file.write("hello\n");
  file.wait_for_cleanup();

  std::vector<std::string> want = untouched;
  want.push_back(rotated_name(kStart - 23h));
  want.push_back("service.log");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(list_dir(dir_.path()), want);
}

TEST_F(RotatingFileTest, RotationsWithinOneMillisecondKeepEveryFile) {
  RotatingFile file(options(4));
  for (const char* entry : {"aaa\n", "bbb\n", "ccc\n"}) file.write(entry);
  file.wait_for_cleanup();
  EXPECT_THAT(list_dir(dir_.path()),
              ElementsAre(rotated_name(kStart), rotated_name(kStart + 1ms), "service.log"));
  EXPECT_EQ(read_file(dir_ / rotated_name(kStart + 1ms)), "bbb\n");
}

TEST_F(RotatingFileTest, EntryLargerThanTheMaximumIsWrittenWholeIntoItsOwnFile) {
  RotatingFile file(options(10));
  file.write("small\n");
  const std::string huge(30, 'h');
  file.write(huge);
  file.write("next\n");
  file.wait_for_cleanup();
  EXPECT_EQ(read_file(dir_ / rotated_name(kStart)), "small\n");
  EXPECT_EQ(read_file(dir_ / rotated_name(kStart + 1ms)), huge);
  EXPECT_EQ(read_file(dir_ / "service.log"), "next\n");
}

TEST_F(RotatingFileTest, UnusablePathDropsEntriesSilently) {
  write_file(dir_ / "plain", "a file, not a directory");
  auto o = options(100);
  o.filename = dir_ / "plain/service.log";
  RotatingFile file(o);
  file.write("lost\n");
  file.write("lost too\n");
  EXPECT_EQ(read_file(dir_ / "plain"), "a file, not a directory");
}

TEST_F(RotatingFileTest, MaximumOfZeroOrLessMeansOneHundredMebibytes) {
  EXPECT_EQ(RotatingFile(options(0)).max_size(), 100 * kMebibyte);
  EXPECT_EQ(RotatingFile(options(-5)).max_size(), 100 * kMebibyte);
}

TEST_F(RotatingFileTest, ConcurrentWritersLoseNoLine) {
  auto o = options(1000);
  o.max_backups = 0;
  o.max_age = {};
  RotatingFile file(o);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&file, &now = now_, t] {
        for (int i = 0; i < 250; ++i) {
          file.write(fmt::format("thread {} line {:03}\n", t, i));
          now = now.load() + 1ms;
        }
      });
    }
  }
  file.wait_for_cleanup();
  std::size_t lines = 0;
  for (const auto& name : list_dir(dir_.path())) {
    const std::string content = read_file(dir_.path() / name);
    EXPECT_LE(content.size(), 1000u);
    for (const auto& line : testfiles::read_lines(dir_.path() / name)) {
      EXPECT_THAT(line, ::testing::MatchesRegex("thread [0-3] line [0-9]{3}"));
      ++lines;
    }
  }
  EXPECT_EQ(lines, 1000u);
}

}  // namespace
}  // namespace korvane::logging
