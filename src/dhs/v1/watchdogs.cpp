/*
 * Sorts datagrams by byte count between two handlers and keeps the one deadline after which
 * silence is reported. A handler's error ends in a log line and does not change what Receive
 * returns, so only a stop request makes Receive or Expire return false. Repeated error lines go
 * through three throttles, which Idle and Shutdown empty.
 */
#include "dhs/v1/watchdogs.hpp"

#include "chainmonitoring/prefix.hpp"
#include "common/clock.hpp"
#include "dhs/shared/traffic.hpp"
#include "dhs/v1/frames.hpp"
#include "logging/log.hpp"
#include "logging/throttle.hpp"

namespace korvane::dhs::v1 {

using std::chrono::steady_clock;

struct DatagramDistributor::Logs {
  using Level = logging::Level;
  logging::Throttle invalid_size{"Dropping message with invalid size", Level::kWarning};
  logging::Throttle pd0c_error{"Handler reported an error", Level::kError};
  logging::Throttle md0c_error{"MC0C handler reported an error", Level::kError};

  // Idle and Shutdown reach the throttles only through this list, so a new throttle must be added
  // here too or its held-back count is not flushed by them.
  void ForEach(auto&& f) {
    for (logging::Throttle* t : {&invalid_size, &pd0c_error, &md0c_error}) f(*t);
  }
};

DatagramDistributor::DatagramDistributor(FrameHandler& md0c, FrameHandler& pd0c,
                                         TimeoutHandler& offline, steady_clock::duration timeout)
    : md0c_(md0c),
      pd0c_(pd0c),
      offline_(offline),
      timeout_(timeout),
      logs_(std::make_unique<Logs>()) {
  if (timeout_ <= steady_clock::duration::zero()) {
    logging::Error("PD0C timeout must be positive, offline reports are off");
  }
  RestartSilence();
}

// Defined here because deleting logs_ needs the complete Logs type, which the header only
// declares.
DatagramDistributor::~DatagramDistributor() = default;

void DatagramDistributor::RestartSilence() noexcept {
  // With a zero or negative timeout the deadline is TimePoint::max(), a moment the clock does not
  // reach.
  offline_deadline_ = timeout_ > steady_clock::duration::zero()
                          ? DeadlineAfter(steady_clock::now(), timeout_)
                          : TimePoint::max();
}

bool DatagramDistributor::Receive(Bytes datagram, std::stop_token stop) {
  // The size alone decides; no byte of the content is looked at.
  if (datagram.size() == kPD0CMessageSize) {
    logging::Debug("Got PD0C datagram");
    if (const Status status = pd0c_.Handle(datagram); !status) {
      logs_->pd0c_error.Log(
          [&] { logging::WithError(status.error()).Error("Handler reported an error"); });
    }
    RestartSilence();
  } else if (datagram.size() == kMD0CMessageSize) {
    logging::Debug("Got MD0C datagram");
    if (const Status status = md0c_.Handle(datagram); !status) {
      logs_->md0c_error.Log(
          [&] { logging::WithError(status.error()).Error("MC0C handler reported an error"); });
    }
  } else {
    logs_->invalid_size.Log(
        [&] { logging::Warning("Dropping message with invalid size {}", datagram.size()); });
    RecordRate(chainmonitoring::kPrefixFromRS, "rx", "", "nok");
  }
  // Stop is looked at only after the datagram has been dealt with, so one already read is still
  // handled.
  return !stop.stop_requested();
}

bool DatagramDistributor::Expire(std::stop_token stop) {
  offline_.Handle();
  RestartSilence();
  return !stop.stop_requested();
}

void DatagramDistributor::Idle() noexcept {
  logs_->ForEach([](logging::Throttle& t) { t.FlushClosed(); });
}

void DatagramDistributor::Shutdown() noexcept {
  logs_->ForEach([](logging::Throttle& t) { t.Flush(); });
  logging::Info("datagram distributor shutdown");
  logging::Info("watchdog MC0C handler shutdown");
  logging::Info("watchdog handler shutdown");
}

}  // namespace korvane::dhs::v1
