// korvane_hostile_sink: an HTTP endpoint that answers the service's PUTs the way a bad day
// would, for bench/faults.sh. One thread per connection; every request is read whole (headers
// and a Content-Length body) before the answer.
//
//   korvane_hostile_sink --listen 127.0.0.1:27410 --mode huge
//
// Modes:
//   ok      204, connection kept alive
//   error   500 with a short body, connection kept alive
//   huge    200 with a Content-Length of --body-bytes (4 GiB) and that body streamed as fast as
//           the client reads it
//   slow    200 with a Content-Length of --body-bytes (1 MiB), then one byte every --interval
//   cut     200 with a Content-Length of 1000, ten bytes of body, then the connection closed
//   reset   no answer: the connection is reset once the request has been read
//   unavailable  503 with a short body, connection kept alive
//   hang    no answer: the request is read and the connection held open until the client leaves
// Ends on SIGINT or SIGTERM and prints what it did on standard error.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>

#include "common/clock.hpp"
#include "common/worker_thread.hpp"
#include "tools/common/cli.hpp"
#include "tools/common/signal_stop.hpp"
#include "udp/address.hpp"

namespace {

using korvane::tools::PrintLine;
using namespace std::chrono_literals;

constexpr const char* kProgram = "korvane_hostile_sink";

enum class Mode { kOk, kError, kHuge, kSlow, kCut, kReset, kUnavailable, kHang };

struct Options {
  Mode mode = Mode::kOk;
  std::uint64_t body_bytes = 0;
  std::chrono::nanoseconds interval{};
};

struct Tally {
  std::atomic<std::uint64_t> connections{0};
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> body_bytes_sent{0};
};

// Waits until `fd` is ready for `events` or stop; false on stop or a hang-up without data.
bool WaitFor(int fd, short events, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, 200);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) return (p.revents & events) != 0 || (p.revents & (POLLHUP | POLLERR)) == 0;
  }
  return false;
}

bool SendAll(int fd, const char* data, std::size_t size, const std::stop_token& stop) {
  while (size > 0) {
    if (!WaitFor(fd, POLLOUT, stop)) return false;
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one request (headers, then as many body bytes as Content-Length says); false when the
// client went away or sent something that is not HTTP.
bool ReadRequest(int fd, std::string& pending, const std::stop_token& stop) {
  std::array<char, 16384> buffer{};
  std::size_t header_end = std::string::npos;
  while ((header_end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (pending.size() > 64 * 1024 || !WaitFor(fd, POLLIN, stop)) return false;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return false;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
  }
  std::string headers = pending.substr(0, header_end);
  std::transform(headers.begin(), headers.end(), headers.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t length = 0;
  if (const auto at = headers.find("\r\ncontent-length:"); at != std::string::npos) {
    std::size_t from = at + 17;
    while (from < headers.size() && headers[from] == ' ') ++from;
    std::from_chars(headers.data() + from, headers.data() + headers.size(), length);
  }
  pending.erase(0, header_end + 4);
  while (pending.size() < length) {
    if (!WaitFor(fd, POLLIN, stop)) return false;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return false;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
  }
  pending.erase(0, length);
  return true;
}

// Answers requests on one connection until the client leaves, the mode ends it, or stop.
void Serve(int fd, const Options& o, Tally& tally, const std::stop_token& stop) {
  static const std::string kZeros(64 * 1024, '\0');
  std::string pending;
  while (ReadRequest(fd, pending, stop)) {
    ++tally.requests;
    switch (o.mode) {
      case Mode::kOk: {
        static constexpr std::string_view kAnswer = "HTTP/1.1 204 No Content\r\n\r\n";
        if (!SendAll(fd, kAnswer.data(), kAnswer.size(), stop)) return;
        continue;
      }
      case Mode::kError: {
        static constexpr std::string_view kAnswer =
            "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n"
            "Content-Length: 22\r\n\r\ninternal server error\n";
        if (!SendAll(fd, kAnswer.data(), kAnswer.size(), stop)) return;
        continue;
      }
      case Mode::kUnavailable: {
        static constexpr std::string_view kAnswer =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
            "Content-Length: 20\r\n\r\nservice unavailable\n";
        if (!SendAll(fd, kAnswer.data(), kAnswer.size(), stop)) return;
        continue;
      }
      case Mode::kHang: {
        std::array<char, 4096> discard{};
        while (WaitFor(fd, POLLIN, stop) && ::recv(fd, discard.data(), discard.size(), 0) > 0) {
        }
        return;
      }
      case Mode::kHuge: {
        const std::string head = fmt::format(
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            "{}\r\n\r\n",
            o.body_bytes);
        if (!SendAll(fd, head.data(), head.size(), stop)) return;
        for (std::uint64_t left = o.body_bytes; left > 0;) {
          const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, kZeros.size()));
          if (!SendAll(fd, kZeros.data(), chunk, stop)) return;
          tally.body_bytes_sent += chunk;
          left -= chunk;
        }
        continue;
      }
      case Mode::kSlow: {
        const std::string head =
            fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", o.body_bytes);
        if (!SendAll(fd, head.data(), head.size(), stop)) return;
        for (std::uint64_t left = o.body_bytes; left > 0; --left) {
          if (!SendAll(fd, "x", 1, stop)) return;
          ++tally.body_bytes_sent;
          if (!korvane::SleepFor(o.interval, stop)) return;
        }
        continue;
      }
      case Mode::kCut: {
        static constexpr std::string_view kAnswer =
            "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789";
        SendAll(fd, kAnswer.data(), kAnswer.size(), stop);
        tally.body_bytes_sent += 10;
        return;
      }
      case Mode::kReset: {
        const linger hard{1, 0};  // close() then sends RST, not FIN
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        return;
      }
    }
  }
}

int Run(int argc, char** argv) {
  korvane::tools::CommandLine cli(
      kProgram,
      "An HTTP endpoint that answers PUTs as a bad day would: ok (204), error (500), huge\n"
      "(a body of --body-bytes streamed), slow (one byte per --interval), cut (the body ends\n"
      "early), reset (the connection reset unanswered), unavailable (503), hang (no answer,\n"
      "the connection held open).");
  std::string listen = "127.0.0.1:27410";
  std::string mode = "ok";
  Options o;
  cli.Text("listen", listen, "HOST:PORT", "address to listen on; port 0 picks one");
  cli.Text("mode", mode, "MODE", "ok, error, huge, slow, cut, reset, unavailable or hang");
  cli.Count("body-bytes", o.body_bytes, "N", "",
            "length of the body of huge (default 4 GiB) and slow (default 1 MiB)");
  cli.Duration("interval", o.interval, "100ms", "slow: time between two bytes of the body");
  if (auto exit_status = cli.Parse(argc, argv)) return *exit_status;
  const std::pair<const char*, Mode> modes[] = {{"ok", Mode::kOk},
                                                {"error", Mode::kError},
                                                {"huge", Mode::kHuge},
                                                {"slow", Mode::kSlow},
                                                {"cut", Mode::kCut},
                                                {"reset", Mode::kReset},
                                                {"unavailable", Mode::kUnavailable},
                                                {"hang", Mode::kHang}};
  const auto* found = std::find_if(std::begin(modes), std::end(modes),
                                   [&](const auto& m) { return mode == m.first; });
  if (found == std::end(modes)) {
    fmt::print(stderr, "{}: --mode: unknown mode {:?}\n", kProgram, mode);
    return 2;
  }
  o.mode = found->second;
  if (!cli.Given("body-bytes")) o.body_bytes = o.mode == Mode::kHuge ? 4ULL << 30 : 1U << 20;
  auto address = korvane::udp::ResolveUDPAddr(listen);
  if (!address) {
    fmt::print(stderr, "{}: --listen: {}\n", kProgram, address.error());
    return 2;
  }

  std::stop_source stop;
  korvane::tools::SignalStop signals(stop);
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t len = sizeof *address;
  if (::bind(server, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(server, 64) != 0 ||
      ::getsockname(server, reinterpret_cast<sockaddr*>(&*address), &len) != 0) {
    fmt::print(stderr, "{}: cannot listen on {}: {}\n", kProgram, listen, std::strerror(errno));
    return 1;
  }
  PrintLine(stderr, fmt::format("hostile-sink listening on {} ({})",
                                korvane::udp::FormatAddr(*address), mode));

  Tally tally;
  struct Connection {
    std::atomic<bool> done{false};
    korvane::WorkerThread thread;
  };
  std::list<Connection> connections;
  while (WaitFor(server, POLLIN, stop.get_token())) {
    const int fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++tally.connections;
    // Threads of connections that ended are joined as new ones come.
    connections.remove_if([](const Connection& c) { return c.done.load(); });
    Connection& c = connections.emplace_back();
    c.thread.Start([fd, &o, &tally, &done = c.done, token = stop.get_token()](std::stop_token) {
      Serve(fd, o, tally, token);
      ::close(fd);
      done = true;
    });
  }
  ::close(server);
  stop.request_stop();
  connections.clear();
  PrintLine(stderr, fmt::format("hostile-sink: {} connections, {} requests, {} body bytes sent",
                                tally.connections.load(), tally.requests.load(),
                                tally.body_bytes_sent.load()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
