#include "udp/udp_listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/testing.hpp"
#include "logging/testing.hpp"
#include "support/metrics_probe.hpp"

namespace korvane::udp {
namespace {

using namespace std::chrono_literals;

// Sends datagrams to a local port.
class Peer {
 public:
  Peer() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~Peer() { ::close(fd_); }
  void Send(std::uint16_t port, const std::vector<std::uint8_t>& bytes,
            const char* ip = "127.0.0.1") const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &to.sin_addr);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

class UDPListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chainmonitoring::ResetForTesting();
    testsupport::ConfigureMetrics(wg_, stop_);
  }
  void TearDown() override {
    stop_.request_stop();
    wg_.Wait();
    metrics::ResetForTesting();
  }

  std::unique_ptr<UDPListener> Listen(std::chrono::nanoseconds timeout, bool count = true) {
    auto l = NewUDPListener("127.0.0.1:0", queue_, timeout);
    EXPECT_TRUE(l.has_value()) << l.error().Text();
    if (count) (*l)->ConfigureMetric(chainmonitoring::kPrefixFromRs, "DHS", "MD0C_PD0C");
    return std::move(*l);
  }

  double Count(const UDPListener& l, std::string_view result) const {
    return testsupport::SampleValue(
        "udp_receive_count",
        fmt::format(R"(address="{}",device="DHS",frame_name="MD0C_PD0C",result="{}")", l.Address(),
                    result));
  }

  std::optional<Datagram> Next(std::chrono::milliseconds within = 2s) {
    auto r = queue_.PopUntil(std::chrono::steady_clock::now() + within, stop_.get_token());
    return r.item;
  }

  logging::LogCapture logs_;
  std::stop_source stop_;
  WaitGroup wg_;
  DatagramQueue queue_{0};
  Peer peer_;
};

TEST_F(UDPListenerTest, HandsOverEachDatagramAndCountsSuccess) {
  auto l = Listen(1s);
  l->Start(stop_.get_token(), wg_);
  peer_.Send(l->Port(), {1, 2, 3});
  peer_.Send(l->Port(), {4});
  EXPECT_EQ(Next(), (Datagram{1, 2, 3}));
  EXPECT_EQ(Next(), (Datagram{4}));
  EXPECT_EQ(Count(*l, "success"), 2);
  auto rate = chainmonitoring::Rate("FromRS_DHS", "MD0C_PD0C_rx_success");
  ASSERT_TRUE(rate);
  EXPECT_EQ(rate->GetValue(), 2);
  EXPECT_TRUE(l->Address().starts_with("127.0.0.1:"));
}

TEST_F(UDPListenerTest, SilenceCountsOneTimeoutPerDeadlineAndLogsNothing) {
  auto l = Listen(60ms);
  l->Start(stop_.get_token(), wg_);
  std::this_thread::sleep_for(150ms);
  stop_.request_stop();
  wg_.Wait();
  EXPECT_EQ(Count(*l, "timeout"), 2);
  for (const auto& r : logs_.Records()) EXPECT_GT(r.level, logging::Level::kInfo) << r.message;
  EXPECT_EQ(queue_.size(), 0u);
}

TEST_F(UDPListenerTest, ZeroLengthDatagramIsAnErrorWithAWarning) {
  auto l = Listen(1s);
  l->Start(stop_.get_token(), wg_);
  peer_.Send(l->Port(), {});
  peer_.Send(l->Port(), {9});
  EXPECT_EQ(Next(), (Datagram{9}));
  EXPECT_EQ(Count(*l, "error"), 1);
  EXPECT_TRUE(
      logs_.Contains(logging::Level::kWarning, "read from UDP connection returned no data"));
}

TEST_F(UDPListenerTest, LongDatagramIsCutToTheBuffer) {
  auto l = Listen(1s);
  l->Start(stop_.get_token(), wg_);
  std::vector<std::uint8_t> big(3000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
  peer_.Send(l->Port(), big);
  auto got = Next();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Datagram(big.begin(), big.begin() + 2048));
}

TEST_F(UDPListenerTest, HoldDownDropsDatagramsThatFollowTooClosely) {
  auto l = Listen(1s);
  l->SetHoldDownTime(400ms);
  l->Start(stop_.get_token(), wg_);
  peer_.Send(l->Port(), {1});
  ASSERT_EQ(Next(), (Datagram{1}));
  peer_.Send(l->Port(), {2});  // well inside the hold-down time
  ASSERT_TRUE(logs_.WaitFor("message received within hold down time, dropping", 2000ms));
  std::this_thread::sleep_for(450ms);
  peer_.Send(l->Port(), {3});
  EXPECT_EQ(Next(), (Datagram{3}));
  EXPECT_EQ(Count(*l, "error"), 1);
  EXPECT_TRUE(logs_.Contains("configured hold down time to 400000000"));
}

TEST_F(UDPListenerTest, WithoutMetricConfigNothingIsCounted) {
  auto l = Listen(1s, false);
  l->Start(stop_.get_token(), wg_);
  peer_.Send(l->Port(), {7});
  EXPECT_EQ(Next(), (Datagram{7}));
  EXPECT_EQ(metrics::ExpositionText().find("udp_receive_count"), std::string::npos);
}

TEST_F(UDPListenerTest, StopEndsLoopWaitingOnHandOverOrRead) {
  auto l = Listen(10s);
  l->Start(stop_.get_token(), wg_);
  peer_.Send(l->Port(), {1});  // nobody takes it: the loop waits on the hand-over
  std::this_thread::sleep_for(100ms);
  const auto begin = std::chrono::steady_clock::now();
  stop_.request_stop();
  wg_.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  EXPECT_TRUE(logs_.Contains(fmt::format("udp listener {} received done signal", l->Address())));
}

TEST_F(UDPListenerTest, MulticastAddressJoinsTheGroup) {
  const std::uint16_t port = 0;
  auto l = NewUDPListener(fmt::format("239.255.77.{}:{}", 7, port), queue_, 1s);
  if (!l) GTEST_SKIP() << "no multicast here: " << l.error().Text();
  (*l)->Start(stop_.get_token(), wg_);
  in_addr loopback{};
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  ::setsockopt(peer_.Fd(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
  const unsigned char loop_on = 1;
  ::setsockopt(peer_.Fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop_on, sizeof loop_on);
  peer_.Send((*l)->Port(), {5, 5}, "239.255.77.7");
  auto got = Next(1s);
  if (!got) GTEST_SKIP() << "multicast is not routed on this host";
  EXPECT_EQ(*got, (Datagram{5, 5}));
}

TEST(UDPListenerSetup, BadAddressesFail) {
  DatagramQueue q(0);
  EXPECT_FALSE(NewUDPListener("0.0.0.0:-1", q, 1s).has_value());
  EXPECT_FALSE(NewUDPListener("0.0.0.0", q, 1s).has_value());
  EXPECT_FALSE(NewUDPListener("no.such.host.invalid:5000", q, 1s).has_value());
  auto first = NewUDPListener("127.0.0.1:0", q, 1s);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(NewUDPListener(fmt::format("127.0.0.1:{}", (*first)->Port()), q, 1s).has_value());
}

}  // namespace
}  // namespace korvane::udp
