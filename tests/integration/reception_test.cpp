// The receive side of the real binary: the kernel's drops counted while the receive loop is held
// up, and TRDP and CoCe datagrams received from multicast groups on a chosen interface of a
// network laid out as on a train (network namespaces made by the test).

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "dhs/v1/frames.hpp"
#include "dhs/v2/frames.hpp"
#include "dhs/v2/testing.hpp"
#include "integration/service_fixture.hpp"
#include "support/http_probe.hpp"
#include "support/loopback.hpp"
#include "support/put_recorder.hpp"
#include "support/scrape.hpp"
#include "support/test_http_server.hpp"
#include "support/time_scale.hpp"

namespace korvane::testsupport {
namespace {

using namespace korvane::dhs::v2;

// The kernel's drop count of the UDP socket bound to `port` (the last column of /proc/net/udp),
// or -1 when there is none.
long long ProcDrops(int port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);  // the heading
  const std::string local = fmt::format(":{:04X}", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, word;
    fields >> slot >> local_address;
    if (!local_address.ends_with(local)) continue;
    long long drops = -1;
    while (fields >> word) drops = std::atoll(word.c_str());
    return drops;
  }
  return -1;
}

// A second-generation unit whose endpoint takes every PUT and never answers, without an outbox:
// the sender waits out its time-out per document, the device-status queue fills, and the receive
// loop waits on it while the socket's buffer fills and the kernel drops the rest. The scrape
// taken then, before anything is read again, shows the kernel's own count.
TEST(KernelDrops, CountedAtTheScrapeWhileTheReceiveLoopIsHeld) {
  // The service runs where this test runs: under qemu-user it has no drop count to read.
  if (auto why = KernelDropCountUnavailable()) GTEST_SKIP() << *why;
  TestHTTPServer endpoint([](const TestHTTPServer::Received&) { return HTTPReply{.hold = true}; });
  ServiceSetup s;
  s.env["KAVU_RSU_ZRT_TYPE"] = "zephm4";
  s.env["KORVANE__OUT_ENDPOINT"] = endpoint.URL("/api/v1/devicestatus");
  s.WriteConfig(s.DefaultConfig());
  auto p = s.Start();
  ASSERT_TRUE(p->WaitForOutput("starting udp listener", Scaled(10s))) << p->Output();
  const std::string dropped_series = fmt::format(
      "udp_receive_dropped_total{{address=\"0.0.0.0:{}\",device=\"DHS\",frame_name=\"TDRP\"}}",
      s.trdp_port);
  EXPECT_EQ(ScrapeSample(HTTPRequest(s.prometheus_port, "GET", "/metrics").body, dropped_series), 0)
      << "the series shows from the start";

  const auto frame = TRDPDatagramBuilder().Diagnostic(SampleDiagnosticBlock()).Build();
  UDPPeer dhs;
  constexpr int kSent = 3000;
  for (int i = 0; i < kSent; ++i) dhs.SendTo(s.trdp_port, frame);
  // The burst is over: what the kernel dropped stays as it is while the loop is held.
  for (const auto until = std::chrono::steady_clock::now() + Scaled(5s);
       ProcDrops(s.trdp_port) <= 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  const long long kernel = ProcDrops(s.trdp_port);
  ASSERT_GT(kernel, 0) << "the socket's buffer held the whole burst";

  const std::string scrape = HTTPRequest(s.prometheus_port, "GET", "/metrics").body;
  const double counted = ScrapeSample(scrape, dropped_series);
  const double read = ScrapeSample(
      scrape, fmt::format("udp_receive_count{{address=\"0.0.0.0:{}\",device=\"DHS\",frame_name="
                          "\"TDRP\",result=\"success\"}}",
                          s.trdp_port));
  std::cout << "sent " << kSent << ", read " << read << ", kernel drops " << kernel
            << ", udp_receive_dropped_total " << counted << "\n";
  EXPECT_EQ(counted, static_cast<double>(kernel)) << scrape;
  EXPECT_LT(read, 50) << "the loop is held: it has read a handful";
  EXPECT_EQ(ProcDrops(s.trdp_port), kernel) << "nothing was dropped meanwhile";
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(Scaled(20s)), 0) << p->Output();
  const std::string out = p->Output();
  EXPECT_NE(out.find("udp receive buffer full, datagrams dropped on 0.0.0.0:"), std::string::npos)
      << "the loop warns once it gets back to its socket";
}

// Runs `command` through the shell; its output and exit status.
std::pair<int, std::string> Shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Two network namespaces joined by a veth pair, as a consist network: the unit's end
// ("kvc<pid>", 10.77.0.1/30) beside an uplink that holds the default route (one end of a second
// veth pair, 10.88.0.1/24; the dummy driver is not everywhere), so the system's own choice of
// multicast interface is the wrong one; and the DHS's end ("kvd<pid>", 10.77.0.2/30). Names carry
// the process id: suites run in parallel.
class TrainNetwork {
 public:
  TrainNetwork()
      : unit_(fmt::format("kvunit{}", ::getpid())),
        dhs_(fmt::format("kvdhs{}", ::getpid())),
        consist_(fmt::format("kvc{}", ::getpid())),
        dhs_end_(fmt::format("kvd{}", ::getpid())) {}
  ~TrainNetwork() {
    Shell("ip netns del " + unit_);
    Shell("ip netns del " + dhs_);
  }

  // Why the network cannot be made here, or nothing once it is.
  std::optional<std::string> Make() {
    if (::geteuid() != 0) return "network namespaces need root (CI runs the suite as root)";
    const std::string u = "ip -n " + unit_ + " ";
    const std::string d = "ip -n " + dhs_ + " ";
    for (const std::string& cmd : {
             "ip netns add " + unit_,
             "ip netns add " + dhs_,
             "ip link add " + consist_ + " netns " + unit_ + " type veth peer name " + dhs_end_ +
                 " netns " + dhs_,
             u + "link set lo up",
             u + "addr add 10.77.0.1/30 dev " + consist_,
             u + "link set " + consist_ + " up",
             u + "link add uplink0 type veth peer name uplink1",
             u + "addr add 10.88.0.1/24 dev uplink0",
             u + "link set uplink1 up",
             u + "link set uplink0 up",
             u + "route add default via 10.88.0.254 dev uplink0",
             d + "link set lo up",
             d + "addr add 10.77.0.2/30 dev " + dhs_end_,
             d + "link set " + dhs_end_ + " up",
             // The DHS's groups leave through its end even where IP_MULTICAST_IF is not passed
             // on as given (qemu-user, which runs the suite of an ARM build).
             d + "route add 224.0.0.0/4 dev " + dhs_end_,
         }) {
      if (auto [rc, out] = Shell(cmd); rc != 0) return "`" + cmd + "` failed: " + out;
    }
    return std::nullopt;
  }

  const std::string& UnitNamespace() const { return unit_; }
  const std::string& Consist() const { return consist_; }
  std::string DefaultRoute() const {
    std::string route = Shell("ip -n " + unit_ + " route show default").second;
    while (!route.empty() && (route.back() == '\n' || route.back() == ' ')) route.pop_back();
    return route;
  }

  // Runs `f` on a thread of its own inside namespace `ns`; sockets it opens stay there.
  static std::optional<std::string> In(const std::string& ns, const std::function<void()>& f) {
    std::optional<std::string> why;
    std::thread t([&] {
      const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        why = fmt::format("setns {}: {}", ns, std::strerror(errno));
      } else {
        f();
      }
      if (fd >= 0) ::close(fd);
    });
    t.join();
    return why;
  }

  // Sends each datagram to `group`:`port` out of the DHS's end.
  std::optional<std::string> SendToGroup(const std::string& group, int port,
                                         const std::vector<std::vector<std::uint8_t>>& datagrams) {
    std::optional<std::string> failed;
    auto why = In(dhs_, [&] {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ip_mreqn via{};
      via.imr_ifindex = static_cast<int>(::if_nametoindex(dhs_end_.c_str()));
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET, group.c_str(), &to.sin_addr);
      for (const auto& d : datagrams) {
        if (::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
          failed = fmt::format("sendto {}: {}", group, std::strerror(errno));
        }
      }
      ::close(fd);
    });
    return why ? why : failed;
  }

 private:
  std::string unit_;
  std::string dhs_;
  std::string consist_;
  std::string dhs_end_;
};

struct GroupCase {
  const char* name;
  bool first_generation;
  std::string address;  // KORVANE__<SECTION>__ADDRESS
  bool interface;       // set <section>.interface to the consist end (by name or address)
  bool by_address;      // the interface given by its address
  std::vector<std::string> groups_sent;
  int frames_per_group;
  int documents;  // expected at the endpoint
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

class MulticastReception : public ::testing::TestWithParam<GroupCase> {};

TEST_P(MulticastReception, DocumentsArriveFromGroupsOnTheChosenInterface) {
  const GroupCase& c = GetParam();
  TrainNetwork net;
  if (auto why = net.Make()) GTEST_SKIP() << why->substr(0, 400);
  std::unique_ptr<PutRecorder> sink;
  if (auto why =
          TrainNetwork::In(net.UnitNamespace(), [&] { sink = std::make_unique<PutRecorder>(); })) {
    GTEST_SKIP() << "cannot enter the namespace made: " << *why;
  }
  ServiceSetup s;
  const std::string section = c.first_generation ? "COCE" : "DHS_TRDP";
  const int port = c.first_generation ? s.coce_port : s.trdp_port;
  if (!c.first_generation) s.env["KAVU_RSU_ZRT_TYPE"] = "zephm4";
  s.env["KORVANE__OUT_ENDPOINT"] = sink->URL();
  s.env["KORVANE__" + section + "__ADDRESS"] = c.address;
  if (c.interface) {
    s.env["KORVANE__" + section + "__INTERFACE"] = c.by_address ? "10.77.0.1" : net.Consist();
  }
  s.WriteConfig(s.DefaultConfig());
  std::vector<std::string> args = {"netns",
                                   "exec",
                                   net.UnitNamespace(),
                                   BinaryPath("korvane").string(),
                                   "-config",
                                   s.ConfigPath().string()};
  Process p(Process::Options{"/usr/sbin/ip", args, s.env, s.dir.Path()});
  ASSERT_TRUE(p.WaitForOutput("starting udp listener", Scaled(10s))) << p.Output();

  dhs::v1::PD0CMessage pd0c;
  pd0c.eth_ems_coach_number = 3;
  const auto pd0c_bytes = dhs::v1::EncodePD0CMessage(pd0c);
  const std::vector<std::uint8_t> frame =
      c.first_generation ? std::vector<std::uint8_t>(pd0c_bytes.begin(), pd0c_bytes.end())
                         : TRDPDatagramBuilder().Diagnostic(SampleDiagnosticBlock()).Build();
  const std::vector<std::vector<std::uint8_t>> frames(c.frames_per_group, frame);
  for (const std::string& group : c.groups_sent) {
    ASSERT_EQ(net.SendToGroup(group, port, frames), std::nullopt);
  }
  const int sent = c.frames_per_group * static_cast<int>(c.groups_sent.size());
  if (c.documents > 0) {
    EXPECT_TRUE(sink->WaitFor(c.documents, Scaled(10s))) << p.Output();
  } else {
    std::this_thread::sleep_for(Scaled(1s));  // what is not delivered has no event to wait for
  }
  const int received = static_cast<int>(sink->AllReceived().size());
  std::cout << c.name << ": groups " << c.address << " on "
            << (c.interface ? (c.by_address ? "10.77.0.1 (" + net.Consist() + ")" : net.Consist())
                            : "the default interface")
            << ", default route: " << net.DefaultRoute() << ", frames sent " << sent
            << ", documents received " << received << "\n";
  EXPECT_EQ(received, c.documents);
  if (c.interface) {
    EXPECT_NE(p.Output().find(
                  fmt::format("joined group {}:{} on interface index", c.groups_sent[0], port)),
              std::string::npos)
        << p.Output();
  }
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(Scaled(20s)), 0) << p.Output();
}

INSTANTIATE_TEST_SUITE_P(Cases, MulticastReception,
                         ::testing::Values(GroupCase{"TRDPGroupOnTheConsistInterface",
                                                     false,
                                                     "239.1.2.3",
                                                     true,
                                                     false,
                                                     {"239.1.2.3"},
                                                     10,
                                                     10},
                                           GroupCase{"TRDPTwoGroupsOnTheInterfaceByAddress",
                                                     false,
                                                     "239.1.2.3,239.1.2.4",
                                                     true,
                                                     true,
                                                     {"239.1.2.3", "239.1.2.4", "239.1.2.5"},
                                                     5,
                                                     10},
                                           GroupCase{
                                               "TRDPGroupOnTheDefaultInterfaceMissesTheConsist",
                                               false,
                                               "239.1.2.3",
                                               false,
                                               false,
                                               {"239.1.2.3"},
                                               10,
                                               0},
                                           GroupCase{"CoCeGroupOnTheConsistInterface",
                                                     true,
                                                     "239.1.2.6",
                                                     true,
                                                     false,
                                                     {"239.1.2.6"},
                                                     10,
                                                     10}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
}  // namespace korvane::testsupport
