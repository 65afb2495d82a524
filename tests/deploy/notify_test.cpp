// The readiness notice to systemd: what arrives on a real datagram socket named by NOTIFY_SOCKET,
// as a path and as an abstract name, and what happens without one.
#include "app/notify.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "integration/service_fixture.hpp"
#include "support/http_probe.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace korvane::app {
namespace {

using namespace std::chrono_literals;
using testsupport::ScopedEnv;

// A bound AF_UNIX datagram socket, as systemd listens for notices.
class NotifyListener {
 public:
  // `name` is a path, or "@..." for an abstract name.
  explicit NotifyListener(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name.front() == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                               (name.front() == '@' ? 0 : 1));
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~NotifyListener() { ::close(fd_); }
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  bool Bound() const { return bound_; }

  // The next notice, or nothing within `timeout_ms`.
  std::optional<std::string> Receive(int timeout_ms = 1000) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    char buffer[512];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(Notify, ReadyAndStoppingReachASocketPath) {
  testsupport::TempDir dir;
  const std::string path = (dir.Path() / "notify").string();
  NotifyListener systemd(path);
  ASSERT_TRUE(systemd.Bound());
  ScopedEnv env;
  env.Set("NOTIFY_SOCKET", path);

  ASSERT_TRUE(NotifyReady().has_value());
  EXPECT_EQ(systemd.Receive(), "READY=1");
  ASSERT_TRUE(NotifyStopping().has_value());
  EXPECT_EQ(systemd.Receive(), "STOPPING=1");
}

TEST(Notify, AbstractNameBeginsWithAt) {
  const std::string name = "@korvane-notify-test-" + std::to_string(::getpid());
  NotifyListener systemd(name);
  ASSERT_TRUE(systemd.Bound());
  ScopedEnv env;
  env.Set("NOTIFY_SOCKET", name);

  ASSERT_TRUE(Notify("STATUS=running\nREADY=1").has_value());
  EXPECT_EQ(systemd.Receive(), "STATUS=running\nREADY=1");
}

TEST(Notify, WithoutASocketNothingIsSentAndNothingFails) {
  ScopedEnv env;
  env.Unset("NOTIFY_SOCKET");
  EXPECT_TRUE(NotifyReady().has_value());
  env.Set("NOTIFY_SOCKET", "");
  EXPECT_TRUE(NotifyReady().has_value());
}

TEST(Notify, UnusableSocketNamesAreErrorsNotCrashes) {
  testsupport::TempDir dir;
  struct Case {
    std::string name;
    std::string error_part;
  };
  const Case cases[] = {
      {"relative/notify", "neither a path nor an abstract name"},
      {"/" + std::string(200, 'x'), "too long"},
      {(dir.Path() / "nobody-listens").string(), "failed to notify"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.Set("NOTIFY_SOCKET", c.name);
    const Status status = NotifyReady();
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_NE(status.error().Text().find(c.error_part), std::string::npos) << status.error().Text();
  }
}

// The real service under a Type=notify unit: READY=1 once it answers ready, STOPPING=1 on SIGTERM.
TEST(Notify, TheServiceSaysReadyOnceItIsReadyAndStoppingOnSigterm) {
  testsupport::ServiceSetup s;
  const std::string path = (s.dir.Path() / "notify").string();
  NotifyListener systemd(path);
  ASSERT_TRUE(systemd.Bound());
  s.env["NOTIFY_SOCKET"] = path;
  s.WriteConfig(s.DefaultConfig());
  auto service = s.Start();

  EXPECT_EQ(systemd.Receive(10000), "READY=1") << service->Output();
  EXPECT_EQ(testsupport::HTTPRequest(s.service_port, "GET", "/readyz").status, 200);
  EXPECT_NE(service->Output().find("Started korvane("), std::string::npos);

  service->Signal(SIGTERM);
  EXPECT_EQ(systemd.Receive(10000), "STOPPING=1") << service->Output();
  EXPECT_EQ(service->Wait(15s), 0) << service->Output();
}

// A train type that is not served ends the service with status 0; systemd counts an exit before
// READY=1 as a failed start, so it says READY=1 first.
TEST(Notify, AnUnservedTrainTypeSaysReadyBeforeItEnds) {
  testsupport::ServiceSetup s;
  const std::string path = (s.dir.Path() / "notify").string();
  NotifyListener systemd(path);
  ASSERT_TRUE(systemd.Bound());
  s.env["NOTIFY_SOCKET"] = path;
  s.env["KAVU_RSU_ZRT_TYPE"] = "FOO";
  s.WriteConfig(s.DefaultConfig());
  auto service = s.Start();

  EXPECT_EQ(service->Wait(15s), 0) << service->Output();
  EXPECT_EQ(systemd.Receive(10000), "READY=1\nSTATUS=this train type is not served")
      << service->Output();
}

}  // namespace
}  // namespace korvane::app
