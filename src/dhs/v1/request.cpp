#include "dhs/v1/request.hpp"

#include <limits>

#include "chainmonitoring/prefix.hpp"
#include "common/clock.hpp"
#include "common/liveness.hpp"
#include "dhs/shared/traffic.hpp"
#include "logging/log.hpp"

namespace korvane::dhs::v1 {

using namespace std::chrono;

std::uint16_t GetTicks(system_clock::time_point t) noexcept {
  // floor keeps the fraction within [0, 1 s) for times before 1970 too.
  const auto micros = duration_cast<microseconds>(t - floor<seconds>(t)).count();
  // A full second is 65535 ticks, so a tick is 1/65535 s.
  return static_cast<std::uint16_t>(static_cast<double>(micros) * 0.065535);
}

RequestHandler::RequestHandler(DatagramQueue& sender, std::stop_token stop, WallClock clock)
    : sender_(sender), stop_(std::move(stop)), clock_(std::move(clock)) {}

RequestMessage RequestHandler::NewRequestMessage(system_clock::time_point t) {
  RequestMessage message;
  // Seconds and ticks come from one reading of the clock.
  const std::int64_t unix_seconds = floor<seconds>(t).time_since_epoch().count();
  if (unix_seconds > std::numeric_limits<std::int32_t>::max() ||
      unix_seconds < std::numeric_limits<std::int32_t>::min()) {
    logging::Error("Unix timestamp was too big to fit in RequestMessage: {}", unix_seconds);
    message.timestamp_seconds = 0;
  } else {
    message.timestamp_seconds = static_cast<std::int32_t>(unix_seconds);
  }
  message.timestamp_ticks = GetTicks(t);
  message.life_signal = life_signal_++;
  return message;
}

Status RequestHandler::Handle(bool retransmit) {
  if (retransmit && buf_size_ > 0) {
    logging::Debug("Retransmitting previous MD03-0A datagram");
  } else {
    buf_ = EncodeRequestMessage(NewRequestMessage(clock_()));
    buf_size_ = buf_.size();
  }
  logging::Debug("Sending md03-0A datagram to DHS");
  RecordRate(chainmonitoring::kPrefixToRS, "tx", "md030a", "ok");
  // A copy, so the buffer may be reused at once.
  sender_.Push(Datagram(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(buf_size_)),
               stop_);
  return {};
}

std::unique_ptr<RequestHandler> NewRequestHandler(DatagramQueue& sender, std::stop_token stop,
                                                  WallClock clock) {
  return std::make_unique<RequestHandler>(sender, std::move(stop), std::move(clock));
}

namespace {

void RunRequestSender(std::stop_token stop, RequestSenderHandler& handler,
                      steady_clock::duration interval) {
  if (interval <= steady_clock::duration::zero()) {
    logging::Error("request interval must be positive, no request is sent");
    SleepUntil(DeadlineAfter(steady_clock::now(), steady_clock::duration::max()), stop);
    return;
  }
  bool retransmit = false;
  auto next = DeadlineAfter(steady_clock::now(), interval);
  // The sleep between ticks counts as alive; a tick waits only for room in the sender's queue.
  const auto beat = ProcessLiveness().Register("dhs-request");
  for (;;) {
    beat->Waiting();
    if (!SleepUntil(next, stop)) break;
    beat->Beat();
    const Status status = handler.Handle(retransmit);
    retransmit = !status.has_value();
    if (!status) logging::WithError(status.error()).Error("Handler reported an error");
    // Ticks stay on the grid of the start; of the ticks missed meanwhile one fires at once.
    next = DeadlineAfter(next, interval);
    const auto now = steady_clock::now();
    if (next < now) next += ((now - next) / interval) * interval;
  }
}

}  // namespace

void WatchdogRequestSender(std::stop_token stop, RequestSenderHandler& handler,
                           steady_clock::duration interval) {
  RunRequestSender(stop, handler, interval);
  logging::Info("watchdog request sender shutdown");
}

}  // namespace korvane::dhs::v1
