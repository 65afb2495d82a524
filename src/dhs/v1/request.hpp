#pragma once

// MD03-0A requests to the DHS: the builder, which encodes one 30-byte datagram per call with the
// current time and a rolling life signal, and the watchdog loop that calls it once per interval.
//
//   auto requests = NewRequestHandler(outgoing, stop);
//   WatchdogRequestSender(stop, *requests, std::chrono::seconds(5));   // the loop: first call
//                                                                      // after 5 s
// Thread-safety: a RequestHandler belongs to the one watchdog loop that calls it (its life signal
// and buffer are unguarded); GetTicks is a pure function.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "dhs/shared/handlers.hpp"
#include "dhs/v1/datagram_queue.hpp"
#include "dhs/v1/frames.hpp"

namespace korvane::dhs::v1 {

// The fraction of the second of `t` in ticks of 1/65535 s (0 to 65534), from whole microseconds.
std::uint16_t GetTicks(std::chrono::system_clock::time_point t) noexcept;

class RequestHandler final : public RequestSenderHandler {
 public:
  // `stop` ends a wait on a full `sender`; `clock` gives the time written into each request.
  RequestHandler(DatagramQueue& sender, std::stop_token stop, WallClock clock);

  // Builds a fresh datagram (or, with `retransmit`, keeps the previous one), counts it and puts
  // a copy on the outgoing queue, waiting while it is full and giving up on stop. Never fails.
  Status Handle(bool retransmit) override;

  // The record for `t`; advances the life signal (255 wraps to 0).
  RequestMessage NewRequestMessage(std::chrono::system_clock::time_point t);

  std::uint8_t LifeSignal() const noexcept { return life_signal_; }
  // The most recently encoded datagram; empty before the first call.
  Bytes Buffer() const noexcept { return Bytes(buf_.data(), buf_size_); }

 private:
  DatagramQueue& sender_;
  std::uint8_t life_signal_ = 0;
  std::array<std::uint8_t, kRequestMessageSize> buf_{};
  std::size_t buf_size_ = 0;
  std::stop_token stop_;
  WallClock clock_;
};

std::unique_ptr<RequestHandler> NewRequestHandler(DatagramQueue& sender, std::stop_token stop,
                                                  WallClock clock = SystemWallClock());

// The pacing loop, on the calling thread: one Handle call per `interval`, the first one interval
// after the start; ticks missed while a call runs are not made up. Ends on stop with the info
// line "watchdog request sender shutdown". A non-positive interval sends nothing.
void WatchdogRequestSender(std::stop_token stop, RequestSenderHandler& handler,
                           std::chrono::steady_clock::duration interval);

}  // namespace korvane::dhs::v1
