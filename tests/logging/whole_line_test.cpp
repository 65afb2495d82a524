// A log line is written whole or not at all: a write that fails part-way (full disk, file size
// limit) must not leave a fragment that the next entry runs into.

#include "logging/detail/whole_line.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "logging/rotating_file.hpp"
#include "logging/sink.hpp"
#include "test_files.hpp"

namespace korvane::logging {
namespace {

using testfiles::ReadFile;
using testfiles::TempDir;

// While alive, no regular file of this process may grow beyond `bytes`: a write crossing the
// limit writes up to it and fails with EFBIG, as a write does when the disk fills up.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
  bool ok_ = false;
};

// Built in place: g++ 12 at -O2 warns falsely (array-bounds) on `std::string(99, c) + "\n"`.
std::string Line(char c) {
  std::string line(99, c);
  line.push_back('\n');
  return line;
}

TEST(WholeLines, RotatingFileCutsBackALineTheDiskTookOnlyPartOf) {
  TempDir dir;
  RotatingFileOptions options;
  options.filename = dir / "service.log";
  options.max_size = 1 << 20;
  RotatingFile file(options);
  file.Write(Line('a'));
  {
    FileSizeLimit full(150);  // room for half of the next line
    ASSERT_TRUE(full.Ok());
    file.Write(Line('b'));
  }
  file.Write(Line('c'));
  EXPECT_EQ(ReadFile(dir / "service.log"), Line('a') + Line('c'));
}

TEST(WholeLines, StandardOutputToAFileCutsBackToo) {
  TempDir dir;
  // `korvane > out.log`: opened without O_APPEND.
  const int fd = ::open((dir / "out.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  {
    auto sink = NewFdSink(fd);
    sink->Write(Line('a'));
    {
      FileSizeLimit full(150);
      ASSERT_TRUE(full.Ok());
      sink->Write(Line('b'));
    }
    sink->Write(Line('c'));
  }
  ::close(fd);
  EXPECT_EQ(ReadFile(dir / "out.log"), Line('a') + Line('c'));
}

TEST(WholeLines, FragmentOnAPipeIsEndedBeforeTheNextLine) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // A full pipe that does not wait: the write stops part-way and the pipe cannot be cut back.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  detail::WholeLineWriter writer;
  const std::string long_line = std::string(static_cast<std::size_t>(capacity) + 100, 'x') + "\n";
  EXPECT_FALSE(writer.Write(fds[1], long_line));

  std::string got(static_cast<std::size_t>(capacity) + 1000, '\0');
  const auto fragment = ::read(fds[0], got.data(), got.size());
  ASSERT_EQ(fragment, capacity);
  EXPECT_TRUE(writer.Write(fds[1], "next\n"));
  char rest[16] = {};
  ASSERT_EQ(::read(fds[0], rest, sizeof rest), 6);
  EXPECT_EQ(std::string(rest, 6), "\nnext\n");
  EXPECT_TRUE(writer.Write(fds[1], "then\n"));
  ASSERT_EQ(::read(fds[0], rest, sizeof rest), 5);
  EXPECT_EQ(std::string(rest, 5), "then\n");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace korvane::logging
