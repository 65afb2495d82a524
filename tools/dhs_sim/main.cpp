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
using tools::printLine;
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
  std::chrono::nanoseconds pd0cPeriod{0};
  std::chrono::nanoseconds md0cPeriod{0};
  std::uint64_t badSizeEvery = 0;
  std::optional<std::string> listen;
  // generation 2
  std::chrono::nanoseconds period{0};
  std::uint64_t unsupportedEvery = 0;
  std::uint64_t truncatedEvery = 0;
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

  bool ok() const { return fd_ >= 0; }
  std::uint64_t attempts() const { return attempts_; }

  void send(std::string_view kind, const std::uint8_t* data, std::size_t size,
            std::string_view summary) {
    ++attempts_;
    const auto n =
        ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&target_), sizeof target_);
    if (n < 0) {
      printLine(stderr, fmt::format("{}: cannot send {} to {}: {}", kProgram, kind, text_,
                                    std::strerror(errno)));
      return;
    }
    printLine(stdout, fmt::format("sent {} #{} ({} bytes) to {}: {}", kind, attempts_, size, text_,
                                  summary));
  }

 private:
  sockaddr_in target_;
  std::string text_;
  int fd_;
  std::uint64_t attempts_ = 0;
};

bool every(std::uint64_t n, std::uint64_t index) { return n > 0 && index % n == 0; }

// Prints each request the service sends to the simulated DHS until stop.
class RequestPrinter {
 public:
  static std::unique_ptr<RequestPrinter> start(const std::string& address, std::stop_token stop,
                                               WaitGroup& wg) {
    std::unique_ptr<RequestPrinter> p(new RequestPrinter());
    auto listener = udp::NewUDPListener(address, p->queue_, std::chrono::seconds(1));
    if (!listener) {
      printLine(stderr,
                fmt::format("{}: cannot listen on {}: {}", kProgram, address, listener.error()));
      return nullptr;
    }
    p->listener_ = std::move(*listener);
    const std::string bound = p->listener_->address();
    p->listener_->Start(stop, wg);
    wg.go([q = &p->queue_, stop] {
      while (auto datagram = q->pop(stop)) {
        printLine(stdout, tools::describeRequest(*datagram));
        printLine(stdout, "  " + tools::hexBytes(datagram->data(), datagram->size()));
      }
    });
    printLine(stderr, fmt::format("listening for MD03-0A requests on {}", bound));
    return p;
  }

 private:
  RequestPrinter() = default;
  udp::DatagramQueue queue_{0};
  std::unique_ptr<udp::UDPListener> listener_;
};

void runGeneration1(const SimOptions& o, Sender& sender, std::stop_token stop) {
  tools::V1Dhs dhs(o.seed);
  std::uint64_t good = 0;
  const auto afterGood = [&] {
    if (every(o.badSizeEvery, ++good)) {
      const auto bad = dhs.nextBadSize();
      sender.send("bad-size", bad.data(), bad.size(), "neither MD0C nor PD0C");
    }
  };
  const auto sendPD0C = [&] {
    const auto m = dhs.nextPD0C(Clock::now());
    const auto bytes = dhs::v1::encodePD0CMessage(m);
    sender.send("PD0C", bytes.data(), bytes.size(), tools::describe(m));
    afterGood();
  };
  const auto sendMD0C = [&] {
    const auto m = dhs.nextMD0C(Clock::now());
    const auto bytes = dhs::v1::encodeDiagMessage(m);
    sender.send("MD0C", bytes.data(), bytes.size(), tools::describe(m));
    afterGood();
  };

  if (o.once) {
    sendMD0C();
    sendPD0C();
    if (o.badSizeEvery > 0 && !every(o.badSizeEvery, good)) {
      const auto bad = dhs.nextBadSize();
      sender.send("bad-size", bad.data(), bad.size(), "neither MD0C nor PD0C");
    }
    return;
  }
  const auto done = [&] { return o.count > 0 && sender.attempts() >= o.count; };
  for (std::uint64_t i = 0; i < o.burst && !done() && !stop.stop_requested(); ++i) {
    if (i % 2 == 0) {
      sendPD0C();
    } else {
      sendMD0C();
    }
  }
  tools::Schedule schedule;
  schedule.add(o.pd0cPeriod, sendPD0C);
  schedule.add(o.md0cPeriod, sendMD0C);
  schedule.run(stop, done);
}

void runGeneration2(const SimOptions& o, Sender& sender, std::stop_token stop) {
  tools::V2Dhs dhs(o.seed);
  std::uint64_t index = 0;
  const auto sendOne = [&](tools::V2Kind kind) {
    const auto d = dhs.next(Clock::now(), kind);
    sender.send("TRDP", d.bytes.data(), d.bytes.size(), d.summary);
  };
  const auto sendNext = [&] {
    ++index;
    if (every(o.unsupportedEvery, index)) {
      sendOne(tools::V2Kind::unsupported);
    } else if (every(o.truncatedEvery, index)) {
      sendOne(tools::V2Kind::truncated);
    } else {
      sendOne(tools::V2Kind::normal);
    }
  };

  if (o.once) {
    sendOne(tools::V2Kind::normal);
    if (o.unsupportedEvery > 0) sendOne(tools::V2Kind::unsupported);
    if (o.truncatedEvery > 0) sendOne(tools::V2Kind::truncated);
    return;
  }
  const auto done = [&] { return o.count > 0 && sender.attempts() >= o.count; };
  for (std::uint64_t i = 0; i < o.burst && !done() && !stop.stop_requested(); ++i) sendNext();
  tools::Schedule schedule;
  schedule.add(o.period, sendNext);
  schedule.run(stop, done);
}

tools::CommandLine commandLine() {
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

Result<SimOptions> readOptions(const tools::CommandLine& cli) {
  SimOptions o;
  auto generation = tools::parseCount(cli.value("generation"), 2);
  if (!generation || *generation == 0) return fail(Error("--generation must be 1 or 2"));
  o.generation = static_cast<int>(*generation);

  static constexpr const char* kV1Only[] = {"pd0c-rate", "md0c-rate", "bad-size", "listen"};
  static constexpr const char* kV2Only[] = {"rate", "unsupported-every", "truncated-every"};
  for (const char* name : o.generation == 1 ? std::span<const char* const>(kV2Only)
                                            : std::span<const char* const>(kV1Only)) {
    if (cli.given(name)) {
      return fail(errorf("--{} does not apply to generation {}", name, o.generation));
    }
  }

  std::string target = cli.value("target");
  if (target.empty()) target = o.generation == 1 ? "127.0.0.1:17224" : "127.0.0.1:17225";
  auto resolved = udp::ResolveUDPAddr(target);
  if (!resolved) return fail(Error::wrap("--target: %w", resolved.error()));
  o.target = *resolved;

  const auto count = [&](const char* name, std::uint64_t& out) -> Status {
    auto v = tools::parseCount(cli.value(name));
    if (!v) return fail(Error::wrap(fmt::format("--{}: %w", name), v.error()));
    out = *v;
    return {};
  };
  const auto rate = [&](const char* name, std::chrono::nanoseconds& out) -> Status {
    auto v = tools::parseRate(cli.value(name));
    if (!v) return fail(Error::wrap(fmt::format("--{}: %w", name), v.error()));
    out = *v;
    return {};
  };
  for (auto status :
       {count("count", o.count), count("burst", o.burst), count("bad-size", o.badSizeEvery),
        count("unsupported-every", o.unsupportedEvery), count("truncated-every", o.truncatedEvery),
        rate("pd0c-rate", o.pd0cPeriod), rate("md0c-rate", o.md0cPeriod), rate("rate", o.period)}) {
    if (!status) return fail(status.error());
  }
  o.once = cli.given("once");
  if (cli.given("seed")) {
    auto seed = tools::parseCount(cli.value("seed"), UINT32_MAX);
    if (!seed) return fail(Error::wrap("--seed: %w", seed.error()));
    o.seed = static_cast<std::uint32_t>(*seed);
  } else {
    o.seed = std::random_device{}();
  }
  if (o.generation == 1 && cli.value("listen") != "none" && !o.once) o.listen = cli.value("listen");
  return o;
}

int run(int argc, char** argv) {
  auto cli = commandLine();
  if (auto ok = cli.parse(argc, argv); !ok) {
    fmt::print(stderr, "{}: {}\n\n{}", kProgram, ok.error(), cli.usage());
    return 2;
  }
  if (cli.help()) {
    fmt::print("{}", cli.usage());
    return 0;
  }
  auto options = readOptions(cli);
  if (!options) {
    fmt::print(stderr, "{}: {}\n", kProgram, options.error());
    return 2;
  }

  std::stop_source stop;
  tools::SignalStop signals(stop);
  WaitGroup wg;
  Sender sender(options->target);
  if (!sender.ok()) {
    printLine(stderr,
              fmt::format("{}: cannot open a UDP socket: {}", kProgram, std::strerror(errno)));
    return 1;
  }
  std::unique_ptr<RequestPrinter> requests;
  if (options->listen) {
    requests = RequestPrinter::start(*options->listen, stop.get_token(), wg);
    if (!requests) return 1;
  }

  if (options->generation == 1) {
    runGeneration1(*options, sender, stop.get_token());
  } else {
    runGeneration2(*options, sender, stop.get_token());
  }
  stop.request_stop();
  wg.wait();
  printLine(stderr, fmt::format("{}: {} datagrams sent, stopped{}", kProgram, sender.attempts(),
                                signals.signal() != 0 ? " by signal" : ""));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
