#pragma once

// The receive side of the first-generation link, run on the UDP listener's loop: the distributor,
// which tells MD0C (94 bytes) from PD0C (69 bytes) by size alone and hands each datagram to its
// handler, and the PD0C watchdog, which reports the DHS offline when no PD0C datagram has come
// for `timeout`, and again every `timeout` while the silence lasts. Every PD0C datagram,
// decodable or not, starts the silence afresh; MD0C datagrams and dropped ones do not.
//
//   DatagramDistributor distributor(md0c_handler, pd0c_handler, offline_handler, 10s);
//   auto listener = udp::NewUDPListener("0.0.0.0:17224", distributor, 5s);   // calls it
//
// The distributor and both watchdogs were three worker loops linked by queues; they are one
// receiver now, so a datagram is decoded on the thread that read it and the silence timer is a
// deadline of that thread. When the listener's loop ends, Shutdown logs the three lines the
// loops logged: "datagram distributor shutdown", "watchdog MC0C handler shutdown" and
// "watchdog handler shutdown".
// The lines a flood of bad datagrams repeats (invalid size, handler errors) are throttled: the
// first few, then a summary with the count per minute; what is held back is reported when the
// listener is idle and at shutdown.
// Thread-safety: called only from the listener's loop.

#include <chrono>
#include <memory>
#include <stop_token>

#include "dhs/shared/handlers.hpp"
#include "udp/udp_listener.hpp"

namespace korvane::dhs::v1 {

class DatagramDistributor final : public udp::DatagramReceiver {
 public:
  // The silence is counted from construction. A non-positive `timeout` switches offline reports
  // off (logged at error level).
  DatagramDistributor(FrameHandler& md0c, FrameHandler& pd0c, TimeoutHandler& offline,
                      std::chrono::steady_clock::duration timeout);
  ~DatagramDistributor() override;
  DatagramDistributor(const DatagramDistributor&) = delete;
  DatagramDistributor& operator=(const DatagramDistributor&) = delete;

  // 69 bytes: "Got PD0C datagram", the PD0C handler, the silence restarts once it has returned.
  // 94 bytes: "Got MD0C datagram", the MD0C handler. Any other size: the warning "Dropping
  // message with invalid size <size>" and a "nok" count without a kind. Handler errors are logged
  // ("Handler reported an error", "MC0C handler reported an error").
  bool Receive(Bytes datagram, std::stop_token stop) override;

  // The end of the current silence.
  TimePoint NextDeadline() const noexcept override { return offline_deadline_; }
  // The offline report; the next silence starts once it has been queued.
  bool Expire(std::stop_token stop) override;
  // Reports the throttled lines whose interval has passed.
  void Idle() noexcept override;
  // Reports what the throttles still hold back, then the three shutdown lines.
  void Shutdown() noexcept override;

 private:
  void RestartSilence() noexcept;

  struct Logs;

  FrameHandler& md0c_;
  FrameHandler& pd0c_;
  TimeoutHandler& offline_;
  std::chrono::steady_clock::duration timeout_;
  TimePoint offline_deadline_ = TimePoint::max();
  std::unique_ptr<Logs> logs_;
};

}  // namespace korvane::dhs::v1
