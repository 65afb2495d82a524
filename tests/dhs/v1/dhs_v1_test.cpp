#include "dhs/v1/dhs_v1.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "dhs/v1/frames.hpp"
#include "logging/testing.hpp"
#include "v1_test_support.hpp"

namespace korvane::dhs::v1 {
namespace {

using namespace testing;
using namespace std::chrono;
using namespace std::chrono_literals;
namespace dst = devicestatus;

// Stands in for the UDP listener and sender: keeps their queues so the test can play the DHS.
struct FakeLinks {
  std::vector<std::string> started;
  ListenerSetup listener;
  SenderSetup sender;
  std::shared_ptr<DatagramQueue> hand_over;
  std::shared_ptr<DatagramQueue> outgoing;

  V1Links Links() {
    return V1Links{
        .start_listener = [this](std::stop_token, WaitGroup&, const ListenerSetup& setup,
                                 std::shared_ptr<DatagramQueue> queue) -> Status {
          started.push_back("listener");
          listener = setup;
          hand_over = std::move(queue);
          return {};
        },
        .start_sender =
            [this](std::stop_token, WaitGroup&, const SenderSetup& setup,
                   std::shared_ptr<DatagramQueue> queue) {
              started.push_back("sender");
              sender = setup;
              outgoing = std::move(queue);
            },
    };
  }
};

struct DhsV1Test : ::testing::Test {
  logging::LogCapture logs{logging::Level::kInfo};
  dst::DeviceStatusQueue documents{dst::kDeviceStatusQueueCapacity};
  FakeLinks fake;
  Workers workers;

  V1Settings Settings(steady_clock::duration timeout, steady_clock::duration interval) {
    return V1Settings{.co_ce_port = 17224,
                      .dhs_address = "192.0.2.10",
                      .dhs_port = 5000,
                      .timeout = timeout,
                      .request_interval = interval,
                      .clock = FixedClock()};
  }

  std::optional<dst::DeviceStatus> NextDocument(milliseconds within = 5s) {
    return documents.PopUntil(steady_clock::now() + within, std::stop_token{}).item;
  }
};

TEST_F(DhsV1Test, WiresListenerAndSenderAroundThePipeline) {
  ASSERT_TRUE(
      DhsV1(workers.Token(), workers.wg, Settings(1h, 1h), documents, "94-85", fake.Links()));
  EXPECT_EQ(fake.started, (std::vector<std::string>{"listener", "sender"}));
  EXPECT_EQ(fake.listener.address, "0.0.0.0:17224");
  EXPECT_EQ(fake.listener.receive_timeout, 5s);
  EXPECT_EQ(fake.listener.hold_down, 0ns);
  EXPECT_EQ(fake.listener.metric_prefix, chainmonitoring::kPrefixFromRs);
  EXPECT_EQ(fake.listener.metric_device, "DHS");
  EXPECT_EQ(fake.listener.metric_frame_name, "MD0C_PD0C");
  EXPECT_EQ(fake.hand_over->Capacity(), 0u);
  EXPECT_EQ(fake.sender.frame_name, "MD03-0A");
  EXPECT_EQ(fake.sender.dhs_address, "192.0.2.10");
  EXPECT_EQ(fake.sender.dhs_port, 5000);
  EXPECT_EQ(fake.sender.retry_wait, 10s);
  EXPECT_EQ(fake.outgoing->Capacity(), kDatagramQueueCapacity);
  workers.StopAndWait();
  for (const char* line : {"datagram distributor shutdown", "watchdog MC0C handler shutdown",
                           "watchdog handler shutdown", "watchdog request sender shutdown"}) {
    std::size_t n = 0;
    for (const auto& r : logs.Records()) n += r.message == line;
    EXPECT_EQ(n, 1u) << line;
  }
}

TEST_F(DhsV1Test, DatagramsBecomeDocumentsAndRequestsGoOut) {
  ASSERT_TRUE(
      DhsV1(workers.Token(), workers.wg, Settings(1h, 20ms), documents, "94-85", fake.Links()));
  DiagMessage md0c;
  md0c.eth_ems_serial_number = MakeTextField("SN-1");
  const auto md0c_bytes = EncodeDiagMessage(md0c);
  ASSERT_TRUE(fake.hand_over->Push(Datagram(md0c_bytes.begin(), md0c_bytes.end()), {}));
  auto doc = NextDocument();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->devices[0].properties->size(), 4u);
  EXPECT_EQ(doc->devices[0].properties->back().value, "SN-1");

  const auto pd0c_bytes = EncodePD0CMessage(PD0CMessage{});
  ASSERT_TRUE(fake.hand_over->Push(Datagram(pd0c_bytes.begin(), pd0c_bytes.end()), {}));
  doc = NextDocument();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->devices[0].properties->size(), 20u);

  ASSERT_TRUE(fake.hand_over->Push(Datagram(30), {}));  // a stray request-sized datagram
  EXPECT_TRUE(logs.WaitFor("Dropping message with invalid size 30", 5s));

  const auto request = fake.outgoing->PopUntil(steady_clock::now() + 5s, {}).item;
  ASSERT_TRUE(request.has_value());
  const auto decoded = DecodeRequestMessage(*request).value();
  EXPECT_EQ(decoded.timestamp_seconds, 1746789061);
  EXPECT_EQ(decoded.life_signal, 0);
  workers.StopAndWait();
  EXPECT_FALSE(documents.PopUntil(steady_clock::now(), {}).item.has_value());
}

TEST_F(DhsV1Test, DiagnosticTrafficDoesNotHideASilentProcessDataLink) {
  ASSERT_TRUE(
      DhsV1(workers.Token(), workers.wg, Settings(100ms, 1h), documents, "94-85", fake.Links()));
  const Datagram md0c(kDiagMessageSize, 0);
  const auto deadline = steady_clock::now() + 5s;
  std::optional<dst::DeviceStatus> offline;
  std::size_t diagnostics = 0;
  while (!offline && steady_clock::now() < deadline) {
    ASSERT_TRUE(fake.hand_over->Push(md0c, {}));
    auto doc = NextDocument();
    ASSERT_TRUE(doc.has_value());
    if (doc->devices[0].is_available) {
      ++diagnostics;
    } else {
      offline = std::move(doc);
    }
  }
  ASSERT_TRUE(offline.has_value());
  EXPECT_GT(diagnostics, 0u);
  EXPECT_TRUE(offline->devices[0].properties->empty());
}

TEST(DhsV1Assembly, ListenerFailureIsReturnedAndNothingStarts) {
  std::stop_source stop;
  WaitGroup wg;
  dst::DeviceStatusQueue documents(dst::kDeviceStatusQueueCapacity);
  bool sender_started = false;
  V1Links links{
      .start_listener = [](std::stop_token, WaitGroup&, const ListenerSetup&,
                           std::shared_ptr<DatagramQueue>) -> Status {
        return Fail(Error("listen udp 0.0.0.0:17224: address already in use"));
      },
      .start_sender = [&](std::stop_token, WaitGroup&, const SenderSetup&,
                          std::shared_ptr<DatagramQueue>) { sender_started = true; },
  };
  V1Settings settings;
  settings.co_ce_port = 17224;
  const Status status = DhsV1(stop.get_token(), wg, settings, documents, "1", links);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Text(), "listen udp 0.0.0.0:17224: address already in use");
  EXPECT_EQ(wg.Count(), 0);
  EXPECT_FALSE(sender_started);
}

}  // namespace
}  // namespace korvane::dhs::v1
