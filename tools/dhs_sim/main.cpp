// korvane-dhs-sim: a bench stand-in for a train's DHS. Generation 1 sends MD0C and PD0C
// datagrams to the service's CoCe port and prints the MD03-0A requests the service sends back;
// generation 2 sends TRDP process-data datagrams with FDU diagnostic and GPS blocks.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "common/wait_group.hpp"
#include "dhs/v1/frames.hpp"
#include "tools/common/cli.hpp"
#include "tools/common/signal_stop.hpp"
#include "tools/dhs_sim/schedule.hpp"
#include "tools/dhs_sim/v1_dhs.hpp"
#include "tools/dhs_sim/v2_dhs.hpp"
#include "udp/udp_listener.hpp"

namespace {

using namespace korvane;
using tools::PrintLine;
using Clock = std::chrono::system_clock;

constexpr const char* kProgram = "korvane-dhs-sim";

struct SimOptions {
  int generation = 1;
  sockaddr_in target{};
  std::uint64_t count = 0;
  bool once = false;
  std::uint64_t burst = 0;
  std::uint32_t seed = 0;
  // generation 1
  std::chrono::nanoseconds pd0c_period{0};
  std::chrono::nanoseconds md0c_period{0};
  std::uint64_t bad_size_every = 0;
  std::optional<std::string> listen;
  // generation 2
  std::chrono::nanoseconds period{0};
  std::uint64_t unsupported_every = 0;
  std::uint64_t truncated_every = 0;
};

// Writes datagrams to the target and keeps the tally that --count looks at.
class Sender {
 public:
  explicit Sender(const sockaddr_in& target)
      : target_(target),
        text_(udp::FormatAddr(target)),
        fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Sender() {
    if (fd_ >= 0) ::close(fd_);
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  bool Ok() const { return fd_ >= 0; }
  std::uint64_t Attempts() const { return attempts_; }

  void Send(std::string_view kind, const std::uint8_t* data, std::size_t size,
            std::string_view summary) {
    ++attempts_;
    const auto n =
        ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&target_), sizeof target_);
    if (n < 0) {
      PrintLine(stderr, fmt::format("{}: cannot send {} to {}: {}", kProgram, kind, text_,
                                    std::strerror(errno)));
      return;
    }
    PrintLine(stdout, fmt::format("sent {} #{} ({} bytes) to {}: {}", kind, attempts_, size, text_,
                                  summary));
  }

 private:
  sockaddr_in target_;
  std::string text_;
  int fd_;
  std::uint64_t attempts_ = 0;
};

bool Every(std::uint64_t n, std::uint64_t index) { return n > 0 && index % n == 0; }

// Prints each request the service sends to the simulated DHS until stop.
class RequestPrinter {
 public:
  static std::unique_ptr<RequestPrinter> Start(const std::string& address, std::stop_token stop,
                                               WaitGroup& wg) {
    std::unique_ptr<RequestPrinter> p(new RequestPrinter());
    auto listener = udp::NewUDPListener(address, p->queue_, std::chrono::seconds(1));
    if (!listener) {
      PrintLine(stderr,
                fmt::format("{}: cannot listen on {}: {}", kProgram, address, listener.error()));
      return nullptr;
    }
    p->listener_ = std::move(*listener);
    const std::string bound = p->listener_->Address();
    p->listener_->Start(stop, wg);
    wg.Go([q = &p->queue_, stop] {
      while (auto datagram = q->Pop(stop)) {
        PrintLine(stdout, tools::DescribeRequest(*datagram));
        PrintLine(stdout, "  " + tools::HexBytes(datagram->data(), datagram->size()));
      }
    });
    PrintLine(stderr, fmt::format("listening for MD03-0A requests on {}", bound));
    return p;
  }

 private:
  RequestPrinter() = default;
  DatagramQueue queue_{0};
  std::unique_ptr<udp::UDPListener> listener_;
};

void RunGeneration1(const SimOptions& o, Sender& sender, std::stop_token stop) {
  tools::V1Dhs dhs(o.seed);
  std::uint64_t good = 0;
  const auto after_good = [&] {
    if (Every(o.bad_size_every, ++good)) {
      const auto bad = dhs.NextBadSize();
      sender.Send("bad-size", bad.data(), bad.size(), "neither MD0C nor PD0C");
    }
  };
  const auto send_p_d0_c = [&] {
    const auto m = dhs.NextPD0C(Clock::now());
    const auto bytes = dhs::v1::EncodePD0CMessage(m);
    sender.Send("PD0C", bytes.data(), bytes.size(), tools::Describe(m));
    after_good();
  };
  const auto send_m_d0_c = [&] {
    const auto m = dhs.NextMD0C(Clock::now());
    const auto bytes = dhs::v1::EncodeDiagMessage(m);
    sender.Send("MD0C", bytes.data(), bytes.size(), tools::Describe(m));
    after_good();
  };

  if (o.once) {
    send_m_d0_c();
    send_p_d0_c();
    if (o.bad_size_every > 0 && !Every(o.bad_size_every, good)) {
      const auto bad = dhs.NextBadSize();
      sender.Send("bad-size", bad.data(), bad.size(), "neither MD0C nor PD0C");
    }
    return;
  }
  const auto done = [&] { return o.count > 0 && sender.Attempts() >= o.count; };
  for (std::uint64_t i = 0; i < o.burst && !done() && !stop.stop_requested(); ++i) {
    if (i % 2 == 0) {
      send_p_d0_c();
    } else {
      send_m_d0_c();
    }
  }
  tools::Schedule schedule;
  schedule.Add(o.pd0c_period, send_p_d0_c);
  schedule.Add(o.md0c_period, send_m_d0_c);
  schedule.Run(stop, done);
}

void RunGeneration2(const SimOptions& o, Sender& sender, std::stop_token stop) {
  tools::V2Dhs dhs(o.seed);
  std::uint64_t index = 0;
  const auto send_one = [&](tools::V2Kind kind) {
    const auto d = dhs.Next(Clock::now(), kind);
    sender.Send("TRDP", d.bytes.data(), d.bytes.size(), d.summary);
  };
  const auto send_next = [&] {
    ++index;
    if (Every(o.unsupported_every, index)) {
      send_one(tools::V2Kind::kUnsupported);
    } else if (Every(o.truncated_every, index)) {
      send_one(tools::V2Kind::kTruncated);
    } else {
      send_one(tools::V2Kind::kNormal);
    }
  };

  if (o.once) {
    send_one(tools::V2Kind::kNormal);
    if (o.unsupported_every > 0) send_one(tools::V2Kind::kUnsupported);
    if (o.truncated_every > 0) send_one(tools::V2Kind::kTruncated);
    return;
  }
  const auto done = [&] { return o.count > 0 && sender.Attempts() >= o.count; };
  for (std::uint64_t i = 0; i < o.burst && !done() && !stop.stop_requested(); ++i) send_next();
  tools::Schedule schedule;
  schedule.Add(o.period, send_next);
  schedule.Run(stop, done);
}

tools::CommandLine CommandLine() {
  return tools::CommandLine(
      kProgram,
      "Plays a train's DHS on the bench. Generation 1 sends MD0C (94 bytes) and PD0C (69 bytes)\n"
      "datagrams to the service's CoCe port and prints every MD03-0A request it receives;\n"
      "generation 2 sends TRDP process-data datagrams holding FDU diagnostic and GPS blocks.\n"
      "Prints one line per datagram sent. Ends on Ctrl-C (SIGINT), SIGTERM or --count.\n"
      "Rates are N/s, N/min or N/h (0: none); every-N options act on every N-th datagram.",
      {
          {"generation", "1|2", "1", "DHS generation to play"},
          {"target", "HOST:PORT", "",
           "where to send (default 127.0.0.1:17224 for generation 1, 127.0.0.1:17225 for 2)"},
          {"count", "N", "0", "stop after N datagrams (0: until Ctrl-C)"},
          {"once", "", "", "send one datagram of each kind, then stop"},
          {"burst", "N", "0", "send N datagrams back to back at the start"},
          {"seed", "N", "", "seed of the changing values, for repeatable runs"},
          {"pd0c-rate", "RATE", "1/s", "generation 1: PD0C datagrams"},
          {"md0c-rate", "RATE", "0.2/s", "generation 1: MD0C datagrams"},
          {"bad-size", "N", "0",
           "generation 1: after every N-th datagram one of a wrong size (0: never)"},
          {"listen", "HOST:PORT", "127.0.0.1:17226",
           "generation 1: where to take MD03-0A requests (\"none\": do not listen)"},
          {"rate", "RATE", "1/s", "generation 2: TRDP datagrams"},
          {"unsupported-every", "N", "0",
           "generation 2: every N-th datagram adds an FDU frame of unsupported length"},
          {"truncated-every", "N", "0",
           "generation 2: every N-th datagram has its diagnostic block cut short"},
      });
}

Result<SimOptions> ReadOptions(const tools::CommandLine& cli) {
  SimOptions o;
  auto generation = tools::ParseCount(cli.Value("generation"), 2);
  if (!generation || *generation == 0) return Fail(Error("--generation must be 1 or 2"));
  o.generation = static_cast<int>(*generation);

  static constexpr const char* kV1Only[] = {"pd0c-rate", "md0c-rate", "bad-size", "listen"};
  static constexpr const char* kV2Only[] = {"rate", "unsupported-every", "truncated-every"};
  for (const char* name : o.generation == 1 ? std::span<const char* const>(kV2Only)
                                            : std::span<const char* const>(kV1Only)) {
    if (cli.Given(name)) {
      return Fail(Errorf("--{} does not apply to generation {}", name, o.generation));
    }
  }

  std::string target = cli.Value("target");
  if (target.empty()) target = o.generation == 1 ? "127.0.0.1:17224" : "127.0.0.1:17225";
  auto resolved = udp::ResolveUDPAddr(target);
  if (!resolved) return Fail(Error::Wrap("--target", resolved.error()));
  o.target = *resolved;

  const auto count = [&](const char* name, std::uint64_t& out) -> Status {
    auto v = tools::ParseCount(cli.Value(name));
    if (!v) return Fail(Error::Wrap(fmt::format("--{}", name), v.error()));
    out = *v;
    return {};
  };
  const auto rate = [&](const char* name, std::chrono::nanoseconds& out) -> Status {
    auto v = tools::ParseRate(cli.Value(name));
    if (!v) return Fail(Error::Wrap(fmt::format("--{}", name), v.error()));
    out = *v;
    return {};
  };
  for (auto status :
       {count("count", o.count), count("burst", o.burst), count("bad-size", o.bad_size_every),
        count("unsupported-every", o.unsupported_every),
        count("truncated-every", o.truncated_every), rate("pd0c-rate", o.pd0c_period),
        rate("md0c-rate", o.md0c_period), rate("rate", o.period)}) {
    if (!status) return Fail(status.error());
  }
  o.once = cli.Given("once");
  if (cli.Given("seed")) {
    auto seed = tools::ParseCount(cli.Value("seed"), UINT32_MAX);
    if (!seed) return Fail(Error::Wrap("--seed", seed.error()));
    o.seed = static_cast<std::uint32_t>(*seed);
  } else {
    o.seed = std::random_device{}();
  }
  if (o.generation == 1 && cli.Value("listen") != "none" && !o.once) o.listen = cli.Value("listen");
  return o;
}

int Run(int argc, char** argv) {
  auto cli = CommandLine();
  if (auto ok = cli.parse(argc, argv); !ok) {
    fmt::print(stderr, "{}: {}\n\n{}", kProgram, ok.error(), cli.Usage());
    return 2;
  }
  if (cli.Help()) {
    fmt::print("{}", cli.Usage());
    return 0;
  }
  auto options = ReadOptions(cli);
  if (!options) {
    fmt::print(stderr, "{}: {}\n", kProgram, options.error());
    return 2;
  }

  std::stop_source stop;
  tools::SignalStop signals(stop);
  WaitGroup wg;
  Sender sender(options->target);
  if (!sender.Ok()) {
    PrintLine(stderr,
              fmt::format("{}: cannot open a UDP socket: {}", kProgram, std::strerror(errno)));
    return 1;
  }
  std::unique_ptr<RequestPrinter> requests;
  if (options->listen) {
    requests = RequestPrinter::Start(*options->listen, stop.get_token(), wg);
    if (!requests) return 1;
  }

  if (options->generation == 1) {
    RunGeneration1(*options, sender, stop.get_token());
  } else {
    RunGeneration2(*options, sender, stop.get_token());
  }
  stop.request_stop();
  wg.Wait();
  PrintLine(stderr, fmt::format("{}: {} datagrams sent, stopped{}", kProgram, sender.Attempts(),
                                signals.Signal() != 0 ? " by signal" : ""));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
