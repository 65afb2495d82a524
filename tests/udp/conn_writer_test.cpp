/*
 * Sends datagrams through a UDPConnWriter over a real loopback socket pair and checks both places
 * where each write is counted: the chain monitoring rate and the metrics text. The fixture resets
 * that process-wide state around each test, so the exact counts expected here hold whichever test
 * ran before.
 */
#include "udp/conn_writer.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stop_token>
#include <system_error>
#include <vector>

#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/testing.hpp"
#include "metrics/metrics.hpp"
#include "metrics/testing.hpp"

namespace korvane::udp {
namespace {

using chainmonitoring::kPrefixToRS;
using ::testing::HasSubstr;

class UDPConnWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics::ResetForTesting();
    chainmonitoring::ResetForTesting();
    ASSERT_TRUE(metrics::Configure(stop_.get_token(), wg_,
                                   metrics::Config{true, metrics::PrometheusConfig{9100, true}},
                                   std::nullopt));
    receiver_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then writes the real port
    // into the same struct, which connect uses as the destination.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(receiver_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(receiver_, reinterpret_cast<sockaddr*>(&addr), &len);
    sender_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(sender_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  void TearDown() override {
    ::close(sender_);
    ::close(receiver_);
    // Stop comes first, or Wait could block on work that runs until the token is set; the resets
    // follow once that work has ended.
    stop_.request_stop();
    wg_.Wait();
    metrics::ResetForTesting();
    chainmonitoring::ResetForTesting();
  }

  std::stop_source stop_;
  WaitGroup wg_;
  int receiver_ = -1;
  int sender_ = -1;
};

TEST_F(UDPConnWriterTest, WritesOneDatagramAndCountsIt) {
  // The address given here ends up as a metric label. The datagram goes to the peer sender_ is
  // connected to, which is receiver_.
  UDPConnWriter writer = NewUDPConnWriter(kPrefixToRS, "DHS", "MD03-0A", "10.0.0.5:50000", sender_);
  const std::vector<std::uint8_t> datagram(30, 0xAB);
  auto n = writer.Write(datagram);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 30u);

  // Larger than the 30 bytes sent, so a datagram with extra bytes would show in recv's result
  // instead of being cut to fit.
  std::array<std::uint8_t, 64> buf{};
  EXPECT_EQ(::recv(receiver_, buf.data(), buf.size(), 0), 30);
  EXPECT_EQ(buf[29], 0xAB);

  EXPECT_EQ(chainmonitoring::Rate("ToRS_DHS", "MD03-0A_tx_success")->GetValue(), 1u);
  EXPECT_THAT(metrics::ExpositionText(),
              HasSubstr("udp_send_count{address=\"10.0.0.5:50000\",device="
                        "\"DHS\",frame_name=\"MD03-0A\",result=\"success\"} 1\n"));
}

TEST_F(UDPConnWriterTest, ReturnsTheSocketErrorUnchangedAndCountsIt) {
  UDPConnWriter writer = NewUDPConnWriter(kPrefixToRS, "DHS", "MD03-0A", "a:1", sender_);
  // Above the 65507 bytes an IPv4 UDP datagram can carry, so the kernel refuses it with EMSGSIZE.
  const std::vector<std::byte> too_large(70000);
  auto n = writer.Write(too_large);
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(n.error().Is(SendError(EMSGSIZE))) << n.error().Text();
  EXPECT_EQ(n.error().Text(), std::error_code(EMSGSIZE, std::system_category()).message());

  // A descriptor of -1 is never open, which gives EBADF, a second error to tell apart from the
  // first.
  UDPConnWriter closed = NewUDPConnWriter(kPrefixToRS, "DHS", "MD03-0A", "a:1", -1);
  auto bad = closed.Write(std::vector<std::byte>(1));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(SendError(EBADF))) << bad.error().Text();
  EXPECT_FALSE(bad.error().Is(SendError(EMSGSIZE)));

  // Both writers use the same names and address, so their failures add up in one series: one
  // EMSGSIZE and one EBADF make 2.
  EXPECT_EQ(chainmonitoring::Rate("ToRS_DHS", "MD03-0A_tx_error")->GetValue(), 2u);
  EXPECT_THAT(metrics::ExpositionText(), HasSubstr("udp_send_count{address=\"a:1\",device=\"DHS\","
                                                   "frame_name=\"MD03-0A\",result=\"error\"} 2\n"));
}

}  // namespace
}  // namespace korvane::udp
