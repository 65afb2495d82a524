// korvane-status-sink: a bench endpoint that takes the service's device-status PUTs and prints
// them, answering with a chosen status after a chosen delay.

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>

#include "common/wait_group.hpp"
#include "http/server.hpp"
#include "logging/config.hpp"
#include "tools/common/cli.hpp"
#include "tools/common/signal_stop.hpp"
#include "tools/status_sink/status_sink.hpp"
#include "udp/address.hpp"

namespace {

using korvane::tools::PrintLine;

// Returns 2 for a bad listen address or status, 1 when the server cannot start and 0 after an
// orderly stop; Parse may end the run earlier with a status of its own.
int Run(int argc, char** argv) {
  korvane::tools::CommandLine cli(
      "korvane-status-sink",
      "Takes HTTP PUTs of device-status documents and prints each one on standard output.\n"
      "Every other method is answered 405. Ends on Ctrl-C (SIGINT) or SIGTERM.");
  korvane::tools::SinkOptions options;
  std::string listen_text = "127.0.0.1:8090";
  std::uint64_t status = 0;
  cli.Text("listen", listen_text, "HOST:PORT", "address to listen on; port 0 picks one");
  cli.Flag("pretty", options.pretty, "print documents as indented JSON instead of one line each");
  cli.Count("status", status, "CODE", "200", "HTTP status to answer every PUT with (200-599)", 599);
  cli.Duration("delay", options.delay, "0", "wait this long before answering, e.g. 1500ms");
  cli.Flag("quiet", options.quiet, "documents only: no request lines, no log lines");
  if (auto exit_status = cli.Parse(argc, argv)) return *exit_status;

  const auto listen = korvane::udp::ResolveUDPAddr(listen_text);
  if (!listen) {
    fmt::print(stderr, "korvane-status-sink: --listen: {}\n", listen.error());
    return 2;
  }
  // The option is declared with only its upper limit, 599, so the lower one is checked here: 199
  // ends with exit status 2.
  if (status < 200) {
    fmt::print(stderr, "korvane-status-sink: --status must be from 200 to 599\n");
    return 2;
  }
  options.status = static_cast<int>(status);

  // Before anything that might start a thread, so every thread inherits the blocked signals.
  std::stop_source stop;
  korvane::tools::SignalStop signals(stop);

  if (options.quiet) {
    // No outputs at all: the server's own log lines would otherwise go to standard output.
    korvane::logging::Config silent;
    silent.disable_stdout = true;
    korvane::logging::InitLogger(silent);
  }

  // Declared before the server because the router's handlers keep a pointer to it; locals are
  // destroyed in reverse order, so the sink outlives the server.
  korvane::tools::StatusSink sink(options, stop.get_token());
  korvane::WaitGroup wg;
  const std::string host = korvane::udp::FormatAddr(*listen);
  const std::string ip = host.substr(0, host.rfind(':'));
  auto server = korvane::http::StartServer(wg, ip, ntohs(listen->sin_port), sink.Router().Handler(),
                                           {.threads = 4});
  if (!server) {
    fmt::print(stderr, "korvane-status-sink: cannot listen on {}\n", listen_text);
    return 1;
  }
  // The port comes from the server, since with port 0 the real one is known only after it has
  // started.
  PrintLine(stderr, fmt::format("status-sink listening on {}:{}", ip, (*server)->Port()));

  {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // Nothing notifies cv and the predicate stays false, so only a stop request ends the wait; one
    // made before this point ends it at once.
    cv.wait(lock, stop.get_token(), [] { return false; });
  }
  (*server)->Shutdown();
  wg.Wait();
  if (!options.quiet) PrintLine(stderr, "status-sink stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
