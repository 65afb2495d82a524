// The readiness notice to systemd: what arrives on a real datagram socket named by NOTIFY_SOCKET,
// as a path and as an abstract name, and what happens without one.
#include "app/notify.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "integration/service_fixture.hpp"
#include "support/http_probe.hpp"
#include "support/notify_listener.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace korvane::app {
namespace {

using namespace std::chrono_literals;
using testsupport::NotifyListener;
using testsupport::ScopedEnv;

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
