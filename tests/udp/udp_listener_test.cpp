#include "udp/udp_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/testing.hpp"
#include "logging/testing.hpp"
#include "metrics/testing.hpp"
#include "support/loopback.hpp"
#include "support/metrics_probe.hpp"

namespace korvane::udp {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using testsupport::UDPSend;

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
    if (count) (*l)->ConfigureMetric(chainmonitoring::kPrefixFromRS, "DHS", "MD0C_PD0C");
    return std::move(*l);
  }

  double Dropped(const UDPListener& l) const {
    return testsupport::SampleValue(
        "udp_receive_dropped_total",
        fmt::format(R"(address="{}",device="DHS",frame_name="MD0C_PD0C")", l.Address()));
  }

  double Count(const UDPListener& l, std::string_view result) const {
    return testsupport::SampleValue(
        "udp_receive_count",
        fmt::format(R"(address="{}",device="DHS",frame_name="MD0C_PD0C",result="{}")", l.Address(),
                    result));
  }

  // Nothing logged at info level or above, but for the one warning of a system that cannot count
  // the kernel's drops (qemu-user): the listener says so when it opens and works on without.
  void ExpectNothingLoggedFromInfoUp() {
    const auto unavailable = testsupport::KernelDropCountUnavailable();
    std::size_t warned = 0;
    for (const auto& r : logs_.Records()) {
      if (r.message.starts_with("cannot count the datagrams the kernel drops on ")) {
        ++warned;
        EXPECT_EQ(r.level, logging::Level::kWarning);
        continue;
      }
      EXPECT_GT(r.level, logging::Level::kInfo) << r.message;
    }
    EXPECT_EQ(warned, unavailable ? 1u : 0u) << unavailable.value_or("drops are counted here");
  }

  // Starts `l` with the smallest receive buffer (the kernel raises it to its minimum, a few
  // datagrams' worth) and hands it one datagram from `peer`, which nobody takes: the loop then
  // waits on the hand-over. False when the loop did not get that far.
  bool StartHeld(UDPListener& l, testsupport::UDPPeer& peer) {
    const int smallest = 1;
    if (::setsockopt(l.NativeHandle(), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest) != 0) {
      return false;
    }
    l.Start(stop_.get_token(), wg_);
    peer.SendTo(l.Port(), {0});
    for (const auto until = steady_clock::now() + testsupport::Scaled(2s);
         Count(l, "success") < 1 && steady_clock::now() < until;) {
      std::this_thread::sleep_for(1ms);
    }
    return Count(l, "success") == 1;
  }

  std::optional<Datagram> Next(std::chrono::milliseconds within = 2s) {
    auto r = queue_.PopUntil(steady_clock::now() + within, stop_.get_token());
    return r.item;
  }

  logging::LogCapture logs_;
  std::stop_source stop_;
  WaitGroup wg_;
  DatagramQueue queue_{0};
};

TEST_F(UDPListenerTest, HandsOverEachDatagramAndCountsSuccess) {
  auto l = Listen(1s);
  l->Start(stop_.get_token(), wg_);
  UDPSend(l->Port(), {1, 2, 3});
  UDPSend(l->Port(), {4});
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
  const auto started = steady_clock::now();
  l->Start(stop_.get_token(), wg_);
  // Waits for two deadlines, however late a loaded machine runs the loop; never more than one
  // count per deadline that has passed.
  for (const auto until = started + testsupport::Scaled(5s);
       Count(*l, "timeout") < 2 && steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  stop_.request_stop();
  wg_.Wait();
  const auto deadlines_passed = (steady_clock::now() - started) / 60ms;
  EXPECT_GE(Count(*l, "timeout"), 2);
  EXPECT_LE(Count(*l, "timeout"), deadlines_passed);
  ExpectNothingLoggedFromInfoUp();
  EXPECT_EQ(queue_.size(), 0u);
}

// A read timeout of decades is waited in steps: a 32-bit time_t (armhf) holds no more than 68
// years of seconds, and a wait that overflows it fails at once instead of waiting.
TEST_F(UDPListenerTest, TimeoutOfACenturyWaitsQuietlyForTheNextDatagram) {
  auto l = Listen(std::chrono::years(100));
  l->Start(stop_.get_token(), wg_);
  std::this_thread::sleep_for(100ms);
  UDPSend(l->Port(), {7});
  EXPECT_EQ(Next(), (Datagram{7}));
  stop_.request_stop();
  wg_.Wait();
  EXPECT_EQ(Count(*l, "success"), 1);
  EXPECT_EQ(Count(*l, "timeout"), -1);  // never counted
  EXPECT_EQ(Count(*l, "error"), -1);
  ExpectNothingLoggedFromInfoUp();
}

TEST_F(UDPListenerTest, ZeroLengthDatagramIsAnErrorWithAWarning) {
  auto l = Listen(1s);
  l->Start(stop_.get_token(), wg_);
  UDPSend(l->Port(), {});
  UDPSend(l->Port(), {9});
  EXPECT_EQ(Next(), (Datagram{9}));
  EXPECT_EQ(Count(*l, "error"), 1);
  EXPECT_TRUE(
      logs_.Contains(logging::Level::kWarning, "read from UDP connection returned no data"));
}

// A datagram longer than 2048 bytes used to arrive cut to that size and be taken for whole.
TEST_F(UDPListenerTest, LongDatagramIsHandedOnWhole) {
  auto l = Listen(1s);
  l->Start(stop_.get_token(), wg_);
  std::vector<std::uint8_t> big(3000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
  UDPSend(l->Port(), big);
  EXPECT_EQ(Next(), big);
  std::vector<std::uint8_t> largest(65507, 0x5A);  // the most an IPv4 UDP datagram carries
  UDPSend(l->Port(), largest);
  EXPECT_EQ(Next(), largest);
  EXPECT_EQ(Count(*l, "success"), 2);
}

TEST_F(UDPListenerTest, DatagramLongerThanASmallerBufferIsDroppedWithItsRealLength) {
  auto l = Listen(1s);
  l->SetBufferSize(100);
  l->Start(stop_.get_token(), wg_);
  UDPSend(l->Port(), std::vector<std::uint8_t>(3000, 1));
  UDPSend(l->Port(), std::vector<std::uint8_t>(100, 2));
  EXPECT_EQ(Next(), std::vector<std::uint8_t>(100, 2));
  EXPECT_EQ(Count(*l, "error"), 1);
  EXPECT_EQ(Count(*l, "success"), 1);
  EXPECT_TRUE(logs_.Contains(
      logging::Level::kWarning,
      "dropping datagram of 3000 bytes, longer than the receive buffer of 100 bytes"));
}

TEST_F(UDPListenerTest, HoldDownDropsDatagramsThatFollowTooClosely) {
  auto l = Listen(1s);
  l->SetHoldDownTime(400ms);
  l->Start(stop_.get_token(), wg_);
  UDPSend(l->Port(), {1});
  ASSERT_EQ(Next(), (Datagram{1}));
  UDPSend(l->Port(), {2});  // well inside the hold-down time
  ASSERT_TRUE(logs_.WaitFor("message received within hold down time, dropping", 2000ms));
  std::this_thread::sleep_for(450ms);
  UDPSend(l->Port(), {3});
  EXPECT_EQ(Next(), (Datagram{3}));
  EXPECT_EQ(Count(*l, "error"), 1);
  EXPECT_TRUE(logs_.Contains("configured hold down time to 400000000"));
}

TEST_F(UDPListenerTest, WithoutMetricConfigNothingIsCounted) {
  auto l = Listen(1s, false);
  l->Start(stop_.get_token(), wg_);
  UDPSend(l->Port(), {7});
  EXPECT_EQ(Next(), (Datagram{7}));
  EXPECT_EQ(metrics::ExpositionText().find("udp_receive_count"), std::string::npos);
}

TEST_F(UDPListenerTest, StopEndsLoopWaitingOnHandOverOrRead) {
  auto l = Listen(10s);
  l->Start(stop_.get_token(), wg_);
  UDPSend(l->Port(), {1});  // nobody takes it: the loop waits on the hand-over
  std::this_thread::sleep_for(100ms);
  const auto begin = steady_clock::now();
  stop_.request_stop();
  wg_.Wait();
  EXPECT_LT(steady_clock::now() - begin, 1s);
  EXPECT_TRUE(logs_.Contains(fmt::format("udp listener {} received done signal", l->Address())));
}

TEST_F(UDPListenerTest, FloodOfEmptyDatagramsLogsTheFirstFewThenASummaryAndCountsEach) {
  auto l = Listen(10s);
  l->Start(stop_.get_token(), wg_);
  testsupport::UDPPeer peer;
  constexpr int kBatches = 6;
  constexpr int kBatch = 50;  // well within the socket's receive buffer
  constexpr int kFlood = kBatches * kBatch;
  for (int b = 0; b < kBatches; ++b) {
    for (int i = 0; i < kBatch; ++i) peer.SendTo(l->Port(), {});
    // Read in order: this one handed over means the batch before it was read.
    peer.SendTo(l->Port(), {9});
    ASSERT_EQ(Next(), (Datagram{9}));
  }
  EXPECT_EQ(Count(*l, "error"), kFlood);
  EXPECT_EQ(Dropped(*l), 0);
  EXPECT_EQ(logs_.Count("read from UDP connection returned no data"), 5u);
  stop_.request_stop();
  wg_.Wait();
  const std::string summary = fmt::format(
      "suppressed {} repeats of \"read from UDP connection returned no data\"", kFlood - 5);
  bool found = false;
  for (const auto& r : logs_.Records()) {
    if (r.message.starts_with(summary)) {
      found = true;
      EXPECT_EQ(r.level, logging::Level::kWarning);
      EXPECT_EQ(r.FieldValue("suppressed"), std::to_string(kFlood - 5));
    }
  }
  EXPECT_TRUE(found) << "no line starting with: " << summary;
}

// While the receiver holds the loop up, the socket's receive buffer fills and the kernel drops
// what does not fit; the kernel tells the count with the next datagram read after the drops.
TEST_F(UDPListenerTest, DatagramsTheKernelDropsWhileTheReceiverWaitsAreCounted) {
  if (auto why = testsupport::KernelDropCountUnavailable()) {
    GTEST_SKIP() << "this system does not tell the kernel's drop count: " << *why;
  }
  auto l = Listen(10s);
  testsupport::UDPPeer peer;
  ASSERT_TRUE(StartHeld(*l, peer));
  EXPECT_EQ(Dropped(*l), 0) << "the series shows from the start";

  constexpr int kBurst = 200;
  for (int i = 0; i < kBurst; ++i) peer.SendTo(l->Port(), std::vector<std::uint8_t>(100, 1));
  int received = 0;
  while (Next(300ms)) ++received;
  EXPECT_GE(received, 2) << "the first and whatever the buffer held";
  EXPECT_LT(received, kBurst) << "the buffer cannot have held the whole burst";
  peer.SendTo(l->Port(), {0xFF});  // carries the count of the drops before it
  ASSERT_EQ(Next(), (Datagram{0xFF}));
  ++received;
  const int sent = 1 + kBurst + 1;
  EXPECT_EQ(Dropped(*l), sent - received);
  EXPECT_EQ(Count(*l, "success"), received) << "a dropped datagram is no receive attempt";
  auto rate = chainmonitoring::Rate("FromRS_DHS", "MD0C_PD0C_rx_dropped");
  ASSERT_TRUE(rate);
  EXPECT_EQ(rate->GetValue(), static_cast<std::uint64_t>(sent - received));

  std::vector<logging::LogCapture::Record> warnings;
  for (const auto& r : logs_.Records()) {
    if (r.message.starts_with("udp receive buffer full, datagrams dropped")) warnings.push_back(r);
  }
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.back().level, logging::Level::kWarning);
  EXPECT_EQ(warnings.back().FieldValue("dropped_total"), std::to_string(sent - received));
}

// The kernel's count is read at the scrape too, while the loop is still held up on the
// hand-over and has read nothing since the drops: the counter rises then, and what the reads
// later report of the same drops is not counted a second time.
TEST_F(UDPListenerTest, KernelDropsShowAtTheScrapeWhileTheLoopIsHeldAndCountOnce) {
  if (auto why = testsupport::KernelDropCountUnavailable()) {
    GTEST_SKIP() << "this system does not tell the kernel's drop count: " << *why;
  }
  auto l = Listen(10s);
  testsupport::UDPPeer peer;
  ASSERT_TRUE(StartHeld(*l, peer));

  constexpr int kBurst = 200;
  for (int i = 0; i < kBurst; ++i) peer.SendTo(l->Port(), std::vector<std::uint8_t>(100, 1));
  const double while_held = Dropped(*l);
  EXPECT_GT(while_held, 0) << "the scrape reads the socket's count without a datagram read";
  EXPECT_LT(while_held, kBurst) << "the buffer holds a few";
  EXPECT_EQ(Count(*l, "success"), 1) << "nothing was read meanwhile";

  int received = 0;
  while (Next(testsupport::Scaled(300ms))) ++received;
  peer.SendTo(l->Port(), {0xFF});
  ASSERT_EQ(Next(), (Datagram{0xFF}));
  ++received;
  const int sent = 1 + kBurst + 1;
  EXPECT_EQ(Dropped(*l), while_held) << "every drop happened during the burst";
  EXPECT_EQ(Dropped(*l), sent - received) << "each drop counted once";
  EXPECT_EQ(Dropped(*l), sent - received) << "a second scrape adds nothing";
}

// An interface other than loopback on this host, or 0 when there is none.
unsigned OtherInterface() {
  unsigned found = 0;
  if (struct if_nameindex* list = ::if_nameindex()) {
    for (const struct if_nameindex* i = list; i->if_index != 0 && found == 0; ++i) {
      if (std::string_view(i->if_name) != "lo") found = i->if_index;
    }
    ::if_freenameindex(list);
  }
  return found;
}

// What the reception does not take (arrived on another interface; with several groups, sent to
// none of them) is dropped, counted "error" and warned about, and the loop goes on at once.
TEST_F(UDPListenerTest, ReceptionTakesOnlyItsInterfaceAndGroups) {
  struct Case {
    const char* name;
    Reception reception;
    bool taken;
  };
  Reception any_interface;
  Reception loopback;
  loopback.interface_index = ::if_nametoindex("lo");
  Reception other;
  other.interface_index = OtherInterface();
  Reception groups;
  groups.interface_index = loopback.interface_index;
  groups.groups = {{.s_addr = inet_addr("239.1.2.3")}, {.s_addr = inet_addr("239.1.2.4")}};
  const Case cases[] = {{"any interface", any_interface, true},
                        {"loopback", loopback, true},
                        {"another interface", other, false},
                        {"unicast to a listener of two groups", groups, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reception.interface_index == 0 && !c.taken) {
      std::cout << "[ SKIPPED  ] " << c.name << ": no interface here but loopback\n";
      continue;
    }
    QueueReceiver forward(queue_);
    auto l = NewUDPListener(0, c.reception, forward, 10s);
    ASSERT_TRUE(l.has_value()) << l.error().Text();
    (*l)->ConfigureMetric(chainmonitoring::kPrefixFromRS, "DHS", c.name);
    std::stop_source stop;
    (*l)->Start(stop.get_token(), wg_);
    UDPSend((*l)->Port(), {1, 2});
    UDPSend((*l)->Port(), {3});
    if (c.taken) {
      EXPECT_EQ(Next(), (Datagram{1, 2}));
      EXPECT_EQ(Next(), (Datagram{3}));
    } else {
      EXPECT_FALSE(Next(testsupport::Scaled(300ms)).has_value());
    }
    const auto count = [&](std::string_view result) {
      return testsupport::SampleValue(
          "udp_receive_count",
          fmt::format(R"(address="{}",device="DHS",frame_name="{}",result="{}")", (*l)->Address(),
                      c.name, result));
    };
    EXPECT_EQ(count(c.taken ? "success" : "error"), 2);
    EXPECT_EQ(logs_.Count(fmt::format("dropping datagram for another interface or group on {}",
                                      (*l)->Address())),
              c.taken ? 0u : 2u);
    stop.request_stop();
    l->reset();
  }
}

// The listener used to be freed while its loop still ran (a use after free under ASan).
TEST_F(UDPListenerTest, DestroyingAListenerStopsAndJoinsItsLoop) {
  auto l = Listen(10s);
  const std::string address = l->Address();
  const int workers_before = wg_.Count();
  l->Start(stop_.get_token(), wg_);
  UDPSend(l->Port(), {1});  // the loop waits on the hand-over nobody serves
  std::this_thread::sleep_for(50ms);
  l.reset();
  EXPECT_EQ(wg_.Count(), workers_before);
  EXPECT_EQ(logs_.Count(fmt::format("udp listener {} received done signal", address)), 1u);
}

// A socket that fails every read (here: no longer a socket at all) used to keep the loop busy,
// one failed read after the other.
TEST_F(UDPListenerTest, PersistentReadErrorIsRetriedWithAPauseNotAtOnce) {
  auto l = Listen(10s);
  const int not_a_socket = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(not_a_socket, 0);
  ASSERT_GE(::dup2(not_a_socket, l->NativeHandle()), 0);
  ::close(not_a_socket);
  l->Start(stop_.get_token(), wg_);
  std::this_thread::sleep_for(300ms);
  const double errors = Count(*l, "error");
  EXPECT_GE(errors, 1);
  EXPECT_LE(errors, 12);  // pauses of 1, 2, 4 ... ms: about nine reads in 300 ms
  // The first five are written, the rest counted for one summary line.
  EXPECT_EQ(logs_.Count("error reading datagram from UDP connection"), std::min(errors, 5.0));
  const auto begin = steady_clock::now();
  stop_.request_stop();
  wg_.Wait();
  EXPECT_LT(steady_clock::now() - begin, 1s);
}

// A receiver's deadline gets its call while nothing arrives, without changing the timeouts
// counted every receive timeout.
class Timed final : public DatagramReceiver {
 public:
  explicit Timed(std::chrono::milliseconds period) : period_(period) {}
  bool Receive(Bytes datagram, std::stop_token) override {
    std::lock_guard lock(mu_);
    sizes_.push_back(datagram.size());
    return true;
  }
  TimePoint NextDeadline() const noexcept override { return next_; }
  bool Expire(std::stop_token) override {
    expired.push_back(steady_clock::now());
    next_ = steady_clock::now() + period_;
    return true;
  }
  void Shutdown() noexcept override { shut_down = true; }

  void Begin() { next_ = steady_clock::now() + period_; }
  std::vector<TimePoint> expired;
  std::atomic<bool> shut_down{false};

 private:
  std::chrono::milliseconds period_;
  TimePoint next_ = TimePoint::max();
  std::mutex mu_;
  std::vector<std::size_t> sizes_;
};

TEST_F(UDPListenerTest, ReceiverDeadlinesAreMetOnTheLoopWithoutTraffic) {
  Timed timed(30ms);
  auto l = NewUDPListener("127.0.0.1:0", timed, 100ms);
  ASSERT_TRUE(l.has_value());
  (*l)->ConfigureMetric(chainmonitoring::kPrefixFromRS, "DHS", "MD0C_PD0C");
  const auto begin = steady_clock::now();
  timed.Begin();
  (*l)->Start(stop_.get_token(), wg_);
  // Runs the loop for two read timeouts (200 ms of its own time), however late a loaded machine
  // starts it, rather than for a fixed time.
  for (const auto until = begin + testsupport::Scaled(5s);
       Count(**l, "timeout") < 2 && steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  stop_.request_stop();
  wg_.Wait();
  const auto passed = steady_clock::now() - begin;
  const auto periods_passed = static_cast<std::size_t>(passed / 30ms);
  EXPECT_TRUE(timed.shut_down);
  EXPECT_GE(Count(**l, "timeout"), 2);
  EXPECT_LE(Count(**l, "timeout"), passed / 100ms);
  // six deadlines fall within the two timeouts; never more than one expiry per period passed
  ASSERT_GE(timed.expired.size(), 5u);
  EXPECT_LE(timed.expired.size(), periods_passed);
  for (std::size_t i = 0; i < timed.expired.size(); ++i) {
    EXPECT_GE(timed.expired[i] - begin, 30ms * (i + 1)) << i;
  }
}

TEST_F(UDPListenerTest, MulticastAddressJoinsTheGroup) {
  auto l = NewUDPListener("239.255.77.7:0", queue_, 1s);
  if (!l) GTEST_SKIP() << "no multicast here: " << l.error().Text();
  (*l)->Start(stop_.get_token(), wg_);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  in_addr loopback{};
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
  const unsigned char loop_on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop_on, sizeof loop_on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((*l)->Port());
  ::inet_pton(AF_INET, "239.255.77.7", &to.sin_addr);
  const std::uint8_t bytes[] = {5, 5};
  ::sendto(fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
  auto got = Next(1s);
  if (!got) GTEST_SKIP() << "multicast is not routed on this host";
  EXPECT_EQ(*got, (Datagram{5, 5}));
}

TEST(UDPListenerSetup, BadAddressesFail) {
  DatagramQueue q(0);
  EXPECT_FALSE(NewUDPListener("0.0.0.0:-1", q, 1s).has_value());
  EXPECT_FALSE(NewUDPListener("0.0.0.0:65536", q, 1s).has_value());
  EXPECT_FALSE(NewUDPListener("0.0.0.0", q, 1s).has_value());
  auto first = NewUDPListener("127.0.0.1:0", q, 1s);
  ASSERT_TRUE(first.has_value());
  const auto taken = NewUDPListener(fmt::format("127.0.0.1:{}", (*first)->Port()), q, 1s);
  ASSERT_FALSE(taken.has_value());
  EXPECT_NE(taken.error().Text().find("listen udp 127.0.0.1:"), std::string::npos);
}

}  // namespace
}  // namespace korvane::udp
