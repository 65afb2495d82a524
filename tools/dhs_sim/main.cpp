// korvane-dhs-sim: a bench stand-in for a train's DHS. Generation 1 sends MD0C and PD0C
// datagrams to the service's CoCe port and prints the MD03-0A requests the service sends back;
// generation 2 sends TRDP process-data datagrams with FDU diagnostic and GPS blocks.
// It doubles as a load generator: rates up to tens of thousands per second on absolute
// deadlines, batched sends, bounds in count and time, and a pcap file of what it sent.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "common/wait_group.hpp"
#include "common/worker_thread.hpp"
#include "dhs/generations.hpp"
#include "dhs/v1/frames.hpp"
#include "tools/common/cli.hpp"
#include "tools/common/signal_stop.hpp"
#include "tools/dhs_sim/datagram_sender.hpp"
#include "tools/dhs_sim/pacer.hpp"
#include "tools/dhs_sim/pcap_writer.hpp"
#include "tools/dhs_sim/v1_dhs.hpp"
#include "tools/dhs_sim/v2_dhs.hpp"
#include "udp/address.hpp"
#include "udp/udp_listener.hpp"

namespace {

using namespace korvane;
using tools::PrintLine;
using Clock = std::chrono::system_clock;

constexpr const char* kProgram = "korvane-dhs-sim";

// Zero switches off a bound, a rate or an every-N option throughout. Check settles generation,
// target, interface_index, seed and listen after parsing; the other fields are bound to the
// command line directly.
struct SimOptions {
  int generation = 1;
  sockaddr_in target{};
  unsigned interface_index = 0;  // for a multicast target; 0: the system's default
  std::uint64_t count = 0;
  std::chrono::nanoseconds duration{0};
  bool once = false;
  bool quiet = false;
  std::uint64_t burst = 0;
  std::uint32_t seed = 0;
  std::chrono::nanoseconds tick{0};
  std::string pcap;
  // generation 1
  std::chrono::nanoseconds pd0c_period{0};
  // Rates are kept as the gap between two datagrams, so the default 0.2/s is a period of 5 s. A
  // zero period makes Pacer::Add drop the stream.
  std::chrono::nanoseconds md0c_period{0};
  std::uint64_t bad_size_every = 0;
  std::uint64_t oversize_every = 0;
  // Left unset for --listen none, for --once and for a generation whose player has answered =
  // false; Run then opens no socket for requests.
  std::optional<std::string> listen;
  // generation 2
  std::chrono::nanoseconds period{0};
  std::uint64_t unsupported_every = 0;
  std::uint64_t truncated_every = 0;
};

// Hands datagrams to the sender, with the console line that follows each one unless quiet.
class Emitter {
 public:
  Emitter(tools::DatagramSender& sender, bool quiet)
      : sender_(sender), quiet_(quiet), target_(udp::FormatAddr(sender.Target())) {}

  // `summary` is called only when a line is printed, so a quiet run formats nothing.
  template <typename Summary>
  void Send(std::string_view kind, std::span<const std::uint8_t> bytes, Summary&& summary) {
    // Counted on handing over, before the outcome of the send is known, so a datagram that fails
    // later is in Kinds() too.
    Tally(kind);
    if (quiet_) {
      sender_.Add(bytes);
      return;
    }
    // Attempts() is read before Add, hence the + 1 to give this datagram its own number. The
    // summary is built here, while the message its lambda refers to is still in the caller's
    // scope.
    sender_.Add(bytes, {fmt::format("{} #{} ({} bytes) to {}", kind, sender_.Attempts() + 1,
                                    bytes.size(), target_),
                        summary()});
  }
  void Flush() { sender_.Flush(); }
  std::uint64_t Attempts() const { return sender_.Attempts(); }

  // "PD0C 6, MD0C 3, bad-size 2": datagrams per kind, in the order the kinds first came.
  std::string Kinds() const {
    std::string out;
    for (const auto& [kind, n] : kinds_) {
      out += fmt::format("{}{} {}", out.empty() ? "" : ", ", kind, n);
    }
    return out;
  }

 private:
  // A linear search is enough for the handful of kinds, and appending keeps them in order of first
  // appearance, which a map would not.
  void Tally(std::string_view kind) {
    for (auto& [known, n] : kinds_) {
      if (known == kind) {
        ++n;
        return;
      }
    }
    // The kind is copied into a string here, so the table does not depend on the caller's
    // characters staying alive.
    kinds_.emplace_back(std::string(kind), 1);
  }

  // Held by reference, so the sender must outlive the Emitter.
  tools::DatagramSender& sender_;
  bool quiet_;
  std::string target_;
  std::vector<std::pair<std::string, std::uint64_t>> kinds_;
};

// The n > 0 test comes first and keeps the remainder from dividing by zero. Callers count from 1:
// with n = 3 the indexes 3, 6 and 9 match, while an index of 0 would match every positive n.
bool Every(std::uint64_t n, std::uint64_t index) { return n > 0 && index % n == 0; }

// Prints each request the service sends to the simulated DHS until stop.
class RequestPrinter {
 public:
  // Sets up two workers on one queue: the listener fills it and the printer empties it. The object
  // lives on the heap, so the queue's address stays the same when the unique_ptr is returned. On a
  // listen error it returns null before a worker has started.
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
    // The lambda captures the queue's address by value rather than p, which is a local that is
    // gone once Start returns. The loop ends when Pop yields nothing.
    p->printer_.Start(stop, wg, [q = &p->queue_](std::stop_token token) {
      while (auto datagram = q->Pop(token)) {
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
  // Declared after queue_, so it is destroyed before the queue it was given to fill.
  std::unique_ptr<udp::UDPListener> listener_;
  WorkerThread printer_;  // last: joined before the queue it reads goes
};

// Two counters steer this loop: `good` counts PD0C and MD0C datagrams and sets the rhythm of the
// faulty ones, while Attempts() counts whatever was sent and is held against --count.
void RunGeneration1(const SimOptions& o, Emitter& out, std::stop_token stop) {
  tools::V1DHS dhs(o.seed);
  std::uint64_t good = 0;
  // With a count of 0 this stays false, and the run ends by stop or duration instead.
  const auto done = [&] { return o.count > 0 && out.Attempts() >= o.count; };
  const auto send_bad = [&] {
    const auto bad = dhs.NextBadSize();
    out.Send("bad-size", bad, [] { return std::string("neither MD0C nor PD0C"); });
  };
  const auto send_oversize = [&] {
    const auto big = dhs.NextOversize();
    out.Send("oversize", big, [] { return std::string("longer than a 2048-byte read"); });
  };
  // Runs after both good kinds, so they share one rhythm. done() is asked again before each extra
  // datagram to keep --count exact: with --bad-size 2 --count 5 the run is good, good, bad, good,
  // good, and the bad one due after the fourth good is left out because five have gone.
  const auto after_good = [&] {
    ++good;
    if (Every(o.bad_size_every, good) && !done()) send_bad();
    // When both are due at once, the wrong-sized one goes first: with --bad-size 2 and --oversize
    // 3 that happens at the sixth good datagram.
    if (Every(o.oversize_every, good) && !done()) send_oversize();
  };
  const auto send_p_d0_c = [&] {
    // Clock is the system clock here, so messages are built from wall time, while the pacer keeps
    // its deadlines on the steady clock.
    const auto m = dhs.NextPD0C(Clock::now());
    const auto bytes = dhs::v1::EncodePD0CMessage(m);
    out.Send("PD0C", bytes, [&] { return tools::Describe(m); });
    after_good();
  };
  const auto send_m_d0_c = [&] {
    const auto m = dhs.NextMD0C(Clock::now());
    const auto bytes = dhs::v1::EncodeMD0CMessage(m);
    out.Send("MD0C", bytes, [&] { return tools::Describe(m); });
    after_good();
  };

  // Sends without looking at --count before the two good datagrams, and never starts the pacer.
  if (o.once) {
    send_m_d0_c();
    send_p_d0_c();
    // `good` is 2 by now, so for N = 1 or 2 after_good has already dealt with the bad size. A
    // larger N, such as 5, has not come round yet and gets its one datagram here.
    if (o.bad_size_every > 0 && !Every(o.bad_size_every, good)) send_bad();
    if (o.oversize_every > 0 && !Every(o.oversize_every, good)) send_oversize();
    out.Flush();
    return;
  }
  // Alternates the two kinds, starting with PD0C. `i` counts good datagrams and the faulty ones
  // come on top: --burst 4 --bad-size 2 without a count sends six.
  for (std::uint64_t i = 0; i < o.burst && !done() && !stop.stop_requested(); ++i) {
    if (i % 2 == 0) {
      send_p_d0_c();
    } else {
      send_m_d0_c();
    }
  }
  // The pacer flushes only after a round that fired, so with both rates at 0 the tail of the burst
  // would otherwise wait until the run ends.
  out.Flush();
  tools::Pacer pacer(o.tick);
  // The stored callbacks refer to locals of this function, which stay alive until Run returns.
  // When two streams fall due together the pacer takes the one added first, so at the default
  // rates PD0C precedes MD0C at 0 s, 5 s, 10 s and so on.
  pacer.Add(o.pd0c_period, send_p_d0_c);
  pacer.Add(o.md0c_period, send_m_d0_c);
  // The duration is measured from this call, so time spent on the burst does not shorten it.
  pacer.Run(stop, done, [&] { out.Flush(); }, o.duration);
  out.Flush();
}

// Unlike generation 1, a faulty datagram here takes the place of a normal one, so --burst and the
// rate give the total sent, whatever the every-N options say.
void RunGeneration2(const SimOptions& o, Emitter& out, std::stop_token stop) {
  tools::V2DHS dhs(o.seed);
  std::uint64_t index = 0;
  const auto send_one = [&](tools::V2Kind kind) {
    const auto d = dhs.Next(Clock::now(), kind);
    // The three variants share one kind name and so appear as a single figure in Kinds(); the
    // summary tells them apart.
    out.Send("TRDP", d.bytes, [&] { return d.summary; });
  };
  const auto send_next = [&] {
    ++index;
    // Unsupported wins when both match: with N = 2 for it and 3 for truncated, datagram 6 is
    // unsupported, and datagrams 3 and 9 are truncated.
    if (Every(o.unsupported_every, index)) {
      send_one(tools::V2Kind::kUnsupported);
    } else if (Every(o.truncated_every, index)) {
      send_one(tools::V2Kind::kTruncated);
    } else {
      send_one(tools::V2Kind::kNormal);
    }
  };

  // Here the every-N values act as plain switches: any N above 0 adds one datagram of that
  // variant.
  if (o.once) {
    send_one(tools::V2Kind::kNormal);
    if (o.unsupported_every > 0) send_one(tools::V2Kind::kUnsupported);
    if (o.truncated_every > 0) send_one(tools::V2Kind::kTruncated);
    out.Flush();
    return;
  }
  const auto done = [&] { return o.count > 0 && out.Attempts() >= o.count; };
  for (std::uint64_t i = 0; i < o.burst && !done() && !stop.stop_requested(); ++i) send_next();
  out.Flush();
  tools::Pacer pacer(o.tick);
  pacer.Add(o.period, send_next);
  pacer.Run(stop, done, [&] { out.Flush(); }, o.duration);
  out.Flush();
}

// How each generation of the service's table is played: its loop, the options only it takes, and
// whether the service answers it with requests (--listen).
struct Player {
  int generation;
  void (*run)(const SimOptions& o, Emitter& out, std::stop_token stop);
  // Names without the leading dashes, spelled as in Declare, because Check looks them up with
  // cli.Given.
  std::span<const char* const> own_options;
  bool answered;
};
constexpr const char* kV1Options[] = {"pd0c-rate", "md0c-rate", "bad-size", "oversize", "listen"};
constexpr const char* kV2Options[] = {"rate", "unsupported-every", "truncated-every"};
// A generation can be played only if it is listed both here and in the service's own table, since
// Check looks in both.
constexpr Player kPlayers[] = {
    {.generation = 1, .run = RunGeneration1, .own_options = kV1Options, .answered = true},
    {.generation = 2, .run = RunGeneration2, .own_options = kV2Options, .answered = false},
};

// Null for a generation without a player. Check turns that into an error, which is why Run may use
// the result unchecked.
const Player* PlayerOf(int generation) {
  for (const Player& p : kPlayers) {
    if (p.generation == generation) return &p;
  }
  return nullptr;
}

// The options, bound into `o`; the generation-dependent ones are checked by Check below.
void Declare(tools::CommandLine& cli, SimOptions& o, std::uint64_t& generation, std::string& target,
             std::uint64_t& seed, std::string& listen, std::string& interface) {
  // Bound to a separate 64-bit variable; Check copies it into the options once it has found a
  // player for it.
  cli.Count("generation", generation, "1|2", "1", "DHS generation to play",
            dhs::Generations().size());
  // The default depends on the generation, which is not known until parsing is over, so Check
  // fills it in.
  cli.Text("target", target, "HOST:PORT",
           "where to send (default 127.0.0.1:17224 for generation 1, 127.0.0.1:17225 for 2);\n"
           "a multicast group, such as 239.1.2.3:17225, is sent to as one");
  cli.Text("interface", interface, "NAME|IPv4",
           "send to a multicast --target through this interface (default: the system's choice)");
  cli.Count("count", o.count, "N", "0", "stop after N datagrams (0: no bound)");
  cli.Duration("duration", o.duration, "0", "stop after this long, e.g. 10s (0: no bound)");
  cli.Flag("once", o.once, "send one datagram of each kind, then stop");
  cli.Flag("quiet", o.quiet, "no line per datagram, only the summary at the end");
  cli.Count("burst", o.burst, "N", "0", "send N datagrams back to back at the start");
  // Check asks whether the option was given rather than comparing its value, so --seed 0 is a seed
  // like any other.
  cli.Count("seed", seed, "N", "", "seed of the changing values, for repeatable runs", UINT32_MAX);
  cli.Duration("tick", o.tick, "1ms",
               "pacing step: datagrams due within one step go out together in one system call");
  cli.Text("pcap", o.pcap, "FILE",
           "write every datagram sent into this pcap file (Ethernet/IPv4/UDP, as tcpdump reads)");
  cli.Rate("pd0c-rate", o.pd0c_period, "1/s", "generation 1: PD0C datagrams");
  cli.Rate("md0c-rate", o.md0c_period, "0.2/s", "generation 1: MD0C datagrams");
  cli.Count("bad-size", o.bad_size_every, "N", "0",
            "generation 1: after every N-th datagram one of a wrong size (0: never)");
  cli.Count("oversize", o.oversize_every, "N", "0",
            fmt::format("generation 1: after every N-th datagram one of {} bytes (0: never)",
                        tools::kOversizeBytes));
  cli.Text("listen", listen, "HOST:PORT",
           "generation 1: where to take MD03-0A requests (\"none\": do not listen)");
  cli.Rate("rate", o.period, "1/s", "generation 2: TRDP datagrams");
  cli.Count("unsupported-every", o.unsupported_every, "N", "0",
            "generation 2: every N-th datagram adds an FDU frame of unsupported length");
  cli.Count("truncated-every", o.truncated_every, "N", "0",
            "generation 2: every N-th datagram has its diagnostic block cut short");
}

// What the command line cannot say by itself: which options fit the generation, the target.
Status Check(const tools::CommandLine& cli, SimOptions& o, std::uint64_t generation,
             std::string target, std::uint64_t seed, const std::string& listen,
             const std::string& interface) {
  // `played` supplies the default port and `player` the loop; past the null check below both are
  // set.
  const dhs::Generation* played = dhs::GenerationNumbered(static_cast<int>(generation));
  const Player* player = played != nullptr ? PlayerOf(played->number) : nullptr;
  if (player == nullptr) {
    std::string numbers;
    for (const Player& p : kPlayers) {
      numbers += fmt::format("{}{}", numbers.empty() ? "" : " or ", p.generation);
    }
    return Fail(Errorf("--generation must be {}", numbers));
  }
  o.generation = player->generation;

  // Rejects an option of another generation by its presence, not its value: --rate 1/s with
  // generation 1 fails even though 1/s is the default.
  for (const Player& other : kPlayers) {
    // Comparing addresses works because PlayerOf returns a pointer into this same table.
    if (&other == player) continue;
    for (const char* name : other.own_options) {
      if (cli.Given(name)) {
        return Fail(Errorf("--{} does not apply to generation {}", name, o.generation));
      }
    }
  }

  if (target.empty()) target = fmt::format("127.0.0.1:{}", played->bench_port);
  auto resolved = udp::ResolveUDPAddr(target);
  if (!resolved) return Fail(Error::Wrap("--target", resolved.error()));
  o.target = *resolved;
  if (!interface.empty()) {
    if (!IN_MULTICAST(ntohl(o.target.sin_addr.s_addr))) {
      return Fail(Error("--interface applies to a multicast --target only"));
    }
    auto index = udp::InterfaceIndex(interface);
    if (!index) return Fail(Error::Wrap("--interface", index.error()));
    o.interface_index = *index;
  }

  // The line printed per datagram would land in the middle of the capture bytes on the same
  // stream.
  if (o.pcap == "-" && !o.quiet) {
    return Fail(Error("--pcap - writes the capture to standard output, which needs --quiet"));
  }
  o.seed = cli.Given("seed") ? static_cast<std::uint32_t>(seed) : std::random_device{}();
  if (player->answered && listen != "none" && !o.once) o.listen = listen;
  return {};
}

// Returns the exit status: 2 when Check refuses the options, 1 when the sender, capture or
// listener cannot be set up or the capture fails, and whatever Parse hands back when it ends the
// run itself.
int Run(int argc, char** argv) {
  tools::CommandLine cli(
      kProgram,
      "Plays a train's DHS on the bench. Generation 1 sends MD0C (94 bytes) and PD0C (69 bytes)\n"
      "datagrams to the service's CoCe port and prints every MD03-0A request it receives;\n"
      "generation 2 sends TRDP process-data datagrams holding FDU diagnostic and GPS blocks.\n"
      "Prints one line per datagram sent (not with --quiet) and a summary on standard error.\n"
      "Ends on Ctrl-C (SIGINT), SIGTERM, --count or --duration. Datagrams keep to their rate\n"
      "on absolute deadlines, so N/s for D seconds sends N * D datagrams.\n"
      "Rates are N/s, N/min or N/h (0: none); every-N options act on every N-th datagram.");
  SimOptions options;
  std::uint64_t generation = 1;
  std::uint64_t seed = 0;
  std::string target;
  std::string listen = "127.0.0.1:17226";
  std::string interface;
  Declare(cli, options, generation, target, seed, listen, interface);
  if (auto exit_status = cli.Parse(argc, argv)) return *exit_status;
  if (auto ok = Check(cli, options, generation, target, seed, listen, interface); !ok) {
    fmt::print(stderr, "{}: {}\n", kProgram, ok.error());
    return 2;
  }

  // One stop source is shared by the signal handling, the request workers and the sending loop, so
  // a single request ends them together.
  std::stop_source stop;
  tools::SignalStop signals(stop);
  WaitGroup wg;
  const bool quiet = options.quiet;
  // Receives the outcome of a send with the note that Emitter attached to it. Errors are printed
  // in a quiet run as well.
  const auto report = [quiet](const tools::Note& note, int error) {
    if (error != 0) {
      PrintLine(stderr,
                fmt::format("{}: cannot send {}: {}", kProgram, note.label, std::strerror(error)));
    } else if (!quiet) {
      PrintLine(stdout, fmt::format("sent {}: {}", note.label, note.summary));
    }
  };
  auto sender = tools::DatagramSender::Open(options.target, report, options.interface_index);
  if (!sender) {
    PrintLine(stderr, fmt::format("{}: cannot send to {}: {}", kProgram,
                                  udp::FormatAddr(options.target), sender.error()));
    return 1;
  }
  std::unique_ptr<tools::PcapWriter> capture;
  if (!options.pcap.empty()) {
    auto created = tools::PcapWriter::Create(options.pcap);
    if (!created) {
      PrintLine(stderr, fmt::format("{}: {}", kProgram, created.error()));
      return 1;
    }
    // Run keeps ownership; the sender gets a bare pointer, so the writer has to stay alive while
    // datagrams go out.
    capture = std::move(*created);
    (*sender)->SetCapture(capture.get());
  }
  std::unique_ptr<RequestPrinter> requests;
  if (options.listen) {
    // The socket is opened before the first datagram is sent, so a request that comes back quickly
    // finds it listening.
    requests = RequestPrinter::Start(*options.listen, stop.get_token(), wg);
    if (!requests) return 1;
  }

  Emitter out(**sender, options.quiet);
  const auto started = std::chrono::steady_clock::now();
  // Plays on this thread and returns on stop, count or duration, or after the single pass of
  // --once.
  PlayerOf(options.generation)->run(options, out, stop.get_token());
  // Taken before waiting for the workers, so their shutdown does not lower the reported rate.
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  // When the loop ends by count or duration nobody has requested stop yet; without this the
  // workers would keep running and Wait would block.
  stop.request_stop();
  wg.Wait();

  int status = 0;
  std::string capture_note;
  if (capture) {
    auto closed = capture->Close();
    // An error met while sending takes precedence over one from Close, as it came first. Either
    // way the summary below is still printed.
    std::optional<Error> failure = (*sender)->CaptureError();
    if (!failure && !closed) failure = closed.error();
    if (failure) {
      PrintLine(stderr, fmt::format("{}: {}", kProgram, *failure));
      status = 1;
    }
    capture_note = fmt::format(", {} in {}", capture->Packets(), options.pcap);
  }
  const auto& s = **sender;
  // The rate is what was sent over the measured time: 50 datagrams in 2.5 s give 20.0/s. The
  // division is guarded against an elapsed time of zero.
  PrintLine(stderr,
            fmt::format("{}: {} datagrams sent in {:.3f} s ({:.1f}/s) [{}]{}{}, stopped{}",
                        kProgram, s.Sent(), elapsed.count(),
                        elapsed.count() > 0 ? static_cast<double>(s.Sent()) / elapsed.count() : 0.0,
                        out.Kinds(), s.Failed() > 0 ? fmt::format(", {} failed", s.Failed()) : "",
                        capture_note, signals.Signal() != 0 ? " by signal" : ""));
  return status;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
