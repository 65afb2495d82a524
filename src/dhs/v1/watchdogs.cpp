#include "dhs/v1/watchdogs.hpp"

#include "chainmonitoring/prefix.hpp"
#include "common/clock.hpp"
#include "dhs/shared/traffic.hpp"
#include "dhs/v1/frames.hpp"
#include "logging/log.hpp"

namespace korvane::dhs::v1 {

using std::chrono::steady_clock;

namespace {

void RunDistributor(std::stop_token stop, DatagramQueue& incoming, DatagramQueue& md0c,
                    DatagramQueue& pd0c) {
  while (auto datagram = incoming.Pop(stop)) {
    DatagramQueue* target = nullptr;
    // The size alone decides; no byte of the content is looked at.
    if (datagram->size() == kPD0CMessageSize) {
      logging::Debug("Got PD0C datagram");
      target = &pd0c;
    } else if (datagram->size() == kDiagMessageSize) {
      logging::Debug("Got MD0C datagram");
      target = &md0c;
    } else {
      logging::Warning("Dropping message with invalid size {}", datagram->size());
      RecordRate(chainmonitoring::kPrefixFromRs, "rx", "", "nok");
      continue;
    }
    if (!target->Push(std::move(*datagram), stop)) return;
  }
}

void RunMD0C(std::stop_token stop, DatagramQueue& incoming, FrameHandler& handler) {
  while (auto datagram = incoming.Pop(stop)) {
    if (const Status status = handler.Handle(*datagram); !status) {
      logging::WithError(status.error()).Error("MC0C handler reported an error");
    }
  }
}

void RunPD0C(std::stop_token stop, DatagramQueue& incoming, FrameHandler& handler,
             TimeoutHandler& timeout_handler, steady_clock::duration timeout) {
  const bool watch_silence = timeout > steady_clock::duration::zero();
  if (!watch_silence) logging::Error("PD0C timeout must be positive, offline reports are off");
  for (;;) {
    const auto deadline = watch_silence
                              ? DeadlineAfter(steady_clock::now(), timeout)
                              : DeadlineAfter(steady_clock::now(), steady_clock::duration::max());
    auto result = incoming.PopUntil(deadline, stop);
    switch (result.status) {
      case PopStatus::kStopped:
        return;
      case PopStatus::kTimeout:
        if (watch_silence) timeout_handler.Handle();
        break;
      case PopStatus::kItem:
        if (const Status status = handler.Handle(*result.item); !status) {
          logging::WithError(status.error()).Error("Handler reported an error");
        }
        break;
    }
  }
}

}  // namespace

void DatagramDistributor(std::stop_token stop, WaitGroup& wg,
                         std::shared_ptr<DatagramQueue> incoming,
                         std::shared_ptr<DatagramQueue> md0c_listener_channel,
                         std::shared_ptr<DatagramQueue> pd0c_listener_channel) {
  wg.Go([stop = std::move(stop), incoming = std::move(incoming),
         md0c = std::move(md0c_listener_channel), pd0c = std::move(pd0c_listener_channel)] {
    RunDistributor(stop, *incoming, *md0c, *pd0c);
    logging::Info("datagram distributor shutdown");
  });
}

void WatchdogMD0CHandler(std::stop_token stop, WaitGroup& wg,
                         std::shared_ptr<DatagramQueue> incoming,
                         std::shared_ptr<FrameHandler> handler) {
  wg.Go([stop = std::move(stop), incoming = std::move(incoming), handler = std::move(handler)] {
    RunMD0C(stop, *incoming, *handler);
    logging::Info("watchdog MC0C handler shutdown");
  });
}

void WatchdogPD0CHandler(std::stop_token stop, WaitGroup& wg,
                         std::shared_ptr<DatagramQueue> incoming,
                         std::shared_ptr<FrameHandler> handler,
                         std::shared_ptr<TimeoutHandler> timeout_handler,
                         steady_clock::duration timeout) {
  wg.Go([stop = std::move(stop), incoming = std::move(incoming), handler = std::move(handler),
         timeout_handler = std::move(timeout_handler), timeout] {
    RunPD0C(stop, *incoming, *handler, *timeout_handler, timeout);
    logging::Info("watchdog handler shutdown");
  });
}

}  // namespace korvane::dhs::v1
