#include "dhs/v1/watchdogs.hpp"

#include "chainmonitoring/prefix.hpp"
#include "dhs/shared/traffic.hpp"
#include "dhs/v1/detail/timer.hpp"
#include "dhs/v1/frames.hpp"
#include "logging/log.hpp"

namespace korvane::dhs::v1 {

using std::chrono::steady_clock;

namespace {

void runDistributor(std::stop_token stop, DatagramQueue& incoming, DatagramQueue& md0c,
                    DatagramQueue& pd0c) {
  while (auto datagram = incoming.pop(stop)) {
    DatagramQueue* target = nullptr;
    // The size alone decides; no byte of the content is looked at.
    if (datagram->size() == kPD0CMessageSize) {
      logging::debug("Got PD0C datagram");
      target = &pd0c;
    } else if (datagram->size() == kDiagMessageSize) {
      logging::debug("Got MD0C datagram");
      target = &md0c;
    } else {
      logging::warning("Dropping message with invalid size {}", datagram->size());
      recordRate(chainmonitoring::PrefixFromRS, "rx", "", "nok");
      continue;
    }
    if (!target->push(std::move(*datagram), stop)) return;
  }
}

void runMD0C(std::stop_token stop, DatagramQueue& incoming, FrameHandler& handler) {
  while (auto datagram = incoming.pop(stop)) {
    if (const Status status = handler.Handle(*datagram); !status) {
      logging::with_error(status.error()).error("MC0C handler reported an error");
    }
  }
}

void runPD0C(std::stop_token stop, DatagramQueue& incoming, FrameHandler& handler,
             TimeoutHandler& timeoutHandler, steady_clock::duration timeout) {
  const bool watchSilence = timeout > steady_clock::duration::zero();
  if (!watchSilence) logging::error("PD0C timeout must be positive, offline reports are off");
  for (;;) {
    const auto deadline =
        watchSilence ? detail::deadlineAfter(steady_clock::now(), timeout)
                     : detail::deadlineAfter(steady_clock::now(), steady_clock::duration::max());
    auto result = incoming.pop_until(deadline, stop);
    switch (result.status) {
      case PopStatus::stopped:
        return;
      case PopStatus::timeout:
        if (watchSilence) timeoutHandler.Handle();
        break;
      case PopStatus::item:
        if (const Status status = handler.Handle(*result.item); !status) {
          logging::with_error(status.error()).error("Handler reported an error");
        }
        break;
    }
  }
}

}  // namespace

void DatagramDistributor(std::stop_token stop, WaitGroup& wg,
                         std::shared_ptr<DatagramQueue> incoming,
                         std::shared_ptr<DatagramQueue> md0cListenerChannel,
                         std::shared_ptr<DatagramQueue> pd0cListenerChannel) {
  wg.go([stop = std::move(stop), incoming = std::move(incoming),
         md0c = std::move(md0cListenerChannel), pd0c = std::move(pd0cListenerChannel)] {
    runDistributor(stop, *incoming, *md0c, *pd0c);
    logging::info("datagram distributor shutdown");
  });
}

void WatchdogMD0CHandler(std::stop_token stop, WaitGroup& wg,
                         std::shared_ptr<DatagramQueue> incoming,
                         std::shared_ptr<FrameHandler> handler) {
  wg.go([stop = std::move(stop), incoming = std::move(incoming), handler = std::move(handler)] {
    runMD0C(stop, *incoming, *handler);
    logging::info("watchdog MC0C handler shutdown");
  });
}

void WatchdogPD0CHandler(std::stop_token stop, WaitGroup& wg,
                         std::shared_ptr<DatagramQueue> incoming,
                         std::shared_ptr<FrameHandler> handler,
                         std::shared_ptr<TimeoutHandler> timeoutHandler,
                         steady_clock::duration timeout) {
  wg.go([stop = std::move(stop), incoming = std::move(incoming), handler = std::move(handler),
         timeoutHandler = std::move(timeoutHandler), timeout] {
    runPD0C(stop, *incoming, *handler, *timeoutHandler, timeout);
    logging::info("watchdog handler shutdown");
  });
}

}  // namespace korvane::dhs::v1
