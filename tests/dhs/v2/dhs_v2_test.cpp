#include "dhs/v2/dhs_v2.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "dhs/v2/frames.hpp"

namespace korvane::dhs::v2 {
namespace {

using namespace std::chrono;

struct FakeListener {
  std::optional<ListenerSettings> settings;
  DatagramQueue* incoming = nullptr;
  std::shared_ptr<void> handle = std::make_shared<int>(0);

  StartListener Starter() {
    return [this](const ListenerSettings& s, DatagramQueue& q, std::stop_token,
                  WaitGroup&) -> Result<std::shared_ptr<void>> {
      settings = s;
      incoming = &q;
      return handle;
    };
  }
};

TEST(DhsV2, ListensOnTheTRDPPortAndFeedsTheReceiver) {
  devicestatus::DeviceStatusQueue outgoing(devicestatus::kDeviceStatusQueueCapacity);
  std::stop_source stop;
  WaitGroup wg;
  FakeListener listener;
  const auto now = system_clock::time_point(sys_days{year{2025} / 5 / 9});

  auto started = DhsV2(stop.get_token(), wg, 17225, outgoing, "94-85", listener.Starter(),
                       [now] { return now; });
  ASSERT_TRUE(started.has_value());
  TRDPLink& link = *started;

  ASSERT_TRUE(listener.settings);
  EXPECT_EQ(listener.settings->address, "0.0.0.0:17225");
  EXPECT_EQ(listener.settings->receive_timeout, 5s);
  EXPECT_EQ(listener.settings->hold_down, 0ns);
  EXPECT_EQ(listener.settings->prefix, chainmonitoring::kPrefixFromRs);
  EXPECT_EQ(listener.settings->device, "DHS");
  EXPECT_EQ(listener.settings->frame_name, "TDRP");
  EXPECT_EQ(listener.incoming, link.incoming.get());
  EXPECT_EQ(link.incoming->Capacity(), 0u);
  EXPECT_EQ(link.listener, listener.handle);

  ASSERT_TRUE(listener.incoming->Push(TRDPDatagramBuilder().Build(), stop.get_token()));
  auto doc = outgoing.PopUntil(steady_clock::now() + 10s, stop.get_token());
  ASSERT_TRUE(doc.item);
  EXPECT_EQ(doc.item->header.rolling_stock_number, "94-85");
  EXPECT_EQ(doc.item->header.time_of_generation, "2025-05-09T00:00:00.000Z");

  stop.request_stop();
  wg.Wait();
}

TEST(DhsV2Assembly, AListenerThatCannotBeSetUpIsReturnedAndNothingStarts) {
  auto failing = [](const ListenerSettings&, DatagramQueue&, std::stop_token,
                    WaitGroup&) -> Result<std::shared_ptr<void>> {
    return Fail(Error("bind: address already in use"));
  };
  devicestatus::DeviceStatusQueue outgoing(1);
  std::stop_source stop;
  WaitGroup wg;
  auto link = DhsV2(stop.get_token(), wg, 17225, outgoing, "94-85", failing);
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().Text(), "bind: address already in use");
  EXPECT_EQ(wg.Count(), 0);
}

}  // namespace
}  // namespace korvane::dhs::v2
