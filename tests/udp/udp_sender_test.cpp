#include "udp/udp_sender.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/wait_group.hpp"
#include "logging/testing.hpp"
#include "metrics/testing.hpp"
#include "support/loopback.hpp"
#include "support/metrics_probe.hpp"

namespace korvane::udp {
namespace {

using namespace std::chrono_literals;

// A local UDP socket standing in for the DHS.
using Dhs = testsupport::UdpPeer;

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ConfigureMetrics(wg_, stop_); }
  void TearDown() override {
    stop_.request_stop();
    wg_.Wait();
    metrics::ResetForTesting();
  }
  logging::LogCapture logs_;
  std::stop_source stop_;
  WaitGroup wg_;
  OutgoingQueue outgoing_{10};
};

TEST_F(SenderTest, SendsEachQueuedDatagramWholeAndCountsIt) {
  Dhs dhs;
  const SenderConfig cfg{"MD03-0A", "127.0.0.1", dhs.Port(), 10s};
  wg_.Go([&] { Sender(stop_.get_token(), cfg, outgoing_); });
  std::vector<std::uint8_t> request(30);
  for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(outgoing_.Push(request, stop_.get_token()));
  EXPECT_EQ(dhs.Receive(), request);
  EXPECT_TRUE(logs_.WaitFor(
      fmt::format("Successfully connected to address 127.0.0.1:{}", dhs.Port()), 1000ms));
  stop_.request_stop();
  wg_.Wait();
  EXPECT_TRUE(logs_.Contains("Sending starting"));
  EXPECT_TRUE(logs_.Contains("udp sender shutdown"));
  EXPECT_EQ(testsupport::SampleValue(
                "udp_send_count",
                R"(address="127.0.0.1",device="DHS",frame_name="MD03-0A",result="success")"),
            1);
}

TEST_F(SenderTest, FailedWriteIsLoggedAndTheNextDatagramStillGoes) {
  Dhs gone;
  const auto port = gone.Port();
  gone.Close();  // the port now answers with "unreachable", reported on a later write
  const SenderConfig cfg{"MD03-0A", "127.0.0.1", port, 10s};
  wg_.Go([&] { Sender(stop_.get_token(), cfg, outgoing_); });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(outgoing_.Push({1, 2, 3}, stop_.get_token()));
  EXPECT_TRUE(logs_.WaitFor("failed to write udp frame to dhs device", 2000ms));
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (outgoing_.size() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(outgoing_.size(), 0u);
}

TEST(SenderDeathTest, UnresolvableAddressEndsTheProcessAfterTheRetryWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::stop_source stop;
        OutgoingQueue q(10);
        Sender(stop.get_token(), {"MD03-0A", "no.such.host.invalid", 5000, 50ms}, q);
      },
      ::testing::ExitedWithCode(1), "no.such.host.invalid");
}

TEST(SenderStop, StopDuringTheRetryWaitEndsQuietly) {
  std::stop_source stop;
  OutgoingQueue q(10);
  std::jthread t(
      [&] { Sender(stop.get_token(), {"MD03-0A", "no.such.host.invalid", 5000, 10s}, q); });
  std::this_thread::sleep_for(50ms);
  stop.request_stop();
  t.join();
  SUCCEED();
}

}  // namespace
}  // namespace korvane::udp
