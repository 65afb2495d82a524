#pragma once

// The worker that delivers queued datagrams to one peer over a connected UDP socket, each write
// counted by the instrumented writer of the metrics facade. The Sender owns its thread: Stop()
// and the destructor end the loop and join it.
//
//   udp::Sender sender({"MD03-0A", "192.0.2.10", 5000, 10s}, outgoing, report);
//   sender.Start(stop, wg);   // thread "udp-tx:5000"
// Thread-safety: one Sender per queue; it alone uses its socket. Start and Stop are called by
// the owner, from one thread at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/datagram.hpp"
#include "common/error.hpp"
#include "common/fatal.hpp"
#include "common/wait_group.hpp"
#include "common/worker_thread.hpp"
#include "udp/address.hpp"

namespace korvane::udp {

struct SenderConfig {
  std::string frame_name;
  std::string dhs_address;  // host name or IP address, without port
  std::int64_t dhs_port = 0;
  std::chrono::nanoseconds retry_wait{std::chrono::seconds(10)};
  // Resolves "host:port" once; tests put in their own, so that no name is ever looked up.
  std::function<Result<sockaddr_in>(std::string_view)> resolve = ResolveUDPAddr;
};

using OutgoingQueue = DatagramQueue;

// Resolves the peer once, connects, then writes every datagram from the queue until stopped
// ("udp sender shutdown"). An address that does not resolve is reported through `report_fatal`,
// with the resolution error as its message, after `retry_wait` (stop during the wait ends the
// loop quietly); a socket that cannot be opened ends the loop with an error line.
class Sender {
 public:
  Sender(SenderConfig config, OutgoingQueue& outgoing, ReportFatal report_fatal);
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { Stop(); }

  // Starts the loop on its own thread, counted on `wg` while it runs; it ends when `stop` is
  // requested or Stop() runs. Call once.
  void Start(std::stop_token stop, WaitGroup& wg);
  // Asks the loop to end and waits until it has; does nothing when it never started.
  void Stop() noexcept { worker_.Stop(); }

 private:
  void Run(std::stop_token stop);

  const SenderConfig config_;
  OutgoingQueue& outgoing_;
  const ReportFatal report_fatal_;
  WorkerThread worker_;  // last: joined before the members it uses go
};

}  // namespace korvane::udp
