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
  std::shared_ptr<DatagramQueue> handOver;
  std::shared_ptr<DatagramQueue> outgoing;

  V1Links links() {
    return V1Links{
        .startListener = [this](std::stop_token, WaitGroup&, const ListenerSetup& setup,
                                std::shared_ptr<DatagramQueue> queue) -> Status {
          started.push_back("listener");
          listener = setup;
          handOver = std::move(queue);
          return {};
        },
        .startSender =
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
  logging::LogCapture logs{logging::Level::info};
  dst::DeviceStatusQueue documents{dst::kDeviceStatusQueueCapacity};
  FakeLinks fake;
  Workers workers;

  V1Settings settings(steady_clock::duration timeout, steady_clock::duration interval) {
    return V1Settings{.CoCePort = 17224,
                      .DhsAddress = "192.0.2.10",
                      .DhsPort = 5000,
                      .Timeout = timeout,
                      .RequestInterval = interval,
                      .Clock = fixedClock()};
  }

  std::optional<dst::DeviceStatus> nextDocument(milliseconds within = 5s) {
    return documents.pop_until(steady_clock::now() + within, std::stop_token{}).item;
  }
};

TEST_F(DhsV1Test, WiresListenerAndSenderAroundThePipeline) {
  dhsV1(workers.token(), workers.wg, settings(1h, 1h), documents, "94-85", fake.links());
  EXPECT_EQ(fake.started, (std::vector<std::string>{"listener", "sender"}));
  EXPECT_EQ(fake.listener.Address, "0.0.0.0:17224");
  EXPECT_EQ(fake.listener.ReceiveTimeout, 5s);
  EXPECT_EQ(fake.listener.HoldDown, 0ns);
  EXPECT_EQ(fake.listener.MetricPrefix, chainmonitoring::PrefixFromRS);
  EXPECT_EQ(fake.listener.MetricDevice, "DHS");
  EXPECT_EQ(fake.listener.MetricFrameName, "MD0C_PD0C");
  EXPECT_EQ(fake.handOver->capacity(), 0u);
  EXPECT_EQ(fake.sender.FrameName, "MD03-0A");
  EXPECT_EQ(fake.sender.DhsAddress, "192.0.2.10");
  EXPECT_EQ(fake.sender.DhsPort, 5000);
  EXPECT_EQ(fake.sender.RetryWait, 10s);
  EXPECT_EQ(fake.outgoing->capacity(), kDatagramQueueCapacity);
  workers.stopAndWait();
  for (const char* line : {"datagram distributor shutdown", "watchdog MC0C handler shutdown",
                           "watchdog handler shutdown", "watchdog request sender shutdown"}) {
    std::size_t n = 0;
    for (const auto& r : logs.records()) n += r.message == line;
    EXPECT_EQ(n, 1u) << line;
  }
}

TEST_F(DhsV1Test, DatagramsBecomeDocumentsAndRequestsGoOut) {
  dhsV1(workers.token(), workers.wg, settings(1h, 20ms), documents, "94-85", fake.links());
  DiagMessage md0c;
  md0c.EthEmsSerialNumber = textField("SN-1");
  const auto md0cBytes = encodeDiagMessage(md0c);
  ASSERT_TRUE(fake.handOver->push(Datagram(md0cBytes.begin(), md0cBytes.end()), {}));
  auto doc = nextDocument();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Devices[0].Properties->size(), 4u);
  EXPECT_EQ(doc->Devices[0].Properties->back().Value, "SN-1");

  const auto pd0cBytes = encodePD0CMessage(PD0CMessage{});
  ASSERT_TRUE(fake.handOver->push(Datagram(pd0cBytes.begin(), pd0cBytes.end()), {}));
  doc = nextDocument();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Devices[0].Properties->size(), 20u);

  ASSERT_TRUE(fake.handOver->push(Datagram(30), {}));  // a stray request-sized datagram
  EXPECT_TRUE(logs.wait_for("Dropping message with invalid size 30", 5s));

  const auto request = fake.outgoing->pop_until(steady_clock::now() + 5s, {}).item;
  ASSERT_TRUE(request.has_value());
  const auto decoded = decodeRequestMessage(*request).value();
  EXPECT_EQ(decoded.TimestampSeconds, 1746789061);
  EXPECT_EQ(decoded.LifeSignal, 0);
  workers.stopAndWait();
  EXPECT_FALSE(documents.pop_until(steady_clock::now(), {}).item.has_value());
}

TEST_F(DhsV1Test, DiagnosticTrafficDoesNotHideASilentProcessDataLink) {
  dhsV1(workers.token(), workers.wg, settings(100ms, 1h), documents, "94-85", fake.links());
  const Datagram md0c(kDiagMessageSize, 0);
  const auto deadline = steady_clock::now() + 5s;
  std::optional<dst::DeviceStatus> offline;
  std::size_t diagnostics = 0;
  while (!offline && steady_clock::now() < deadline) {
    ASSERT_TRUE(fake.handOver->push(md0c, {}));
    auto doc = nextDocument();
    ASSERT_TRUE(doc.has_value());
    if (doc->Devices[0].IsAvailable) {
      ++diagnostics;
    } else {
      offline = std::move(doc);
    }
  }
  ASSERT_TRUE(offline.has_value());
  EXPECT_GT(diagnostics, 0u);
  EXPECT_TRUE(offline->Devices[0].Properties->empty());
}

void assembleWithAFailingListener() {
  std::stop_source stop;
  WaitGroup wg;
  dst::DeviceStatusQueue documents(dst::kDeviceStatusQueueCapacity);
  V1Links links{
      .startListener = [](std::stop_token, WaitGroup&, const ListenerSetup&,
                          std::shared_ptr<DatagramQueue>) -> Status {
        return fail(Error("listen udp 0.0.0.0:17224: address already in use"));
      },
      .startSender = [](std::stop_token, WaitGroup&, const SenderSetup&,
                        std::shared_ptr<DatagramQueue>) {},
  };
  V1Settings settings;
  settings.CoCePort = 17224;
  dhsV1(stop.get_token(), wg, settings, documents, "1", links);
}

TEST(DhsV1DeathTest, ListenerFailureEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(assembleWithAFailingListener(), ::testing::ExitedWithCode(1),
              "Failed to setup UDP listener on diag port");
}

}  // namespace
}  // namespace korvane::dhs::v1
