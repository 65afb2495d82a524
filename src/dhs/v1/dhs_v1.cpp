/*
 * Builds the first-generation link and starts its three loops. The constructor wires the handlers,
 * the distributor and the request queue to one stop source; DHSV1 then binds the listener, and
 * only when that succeeds starts the receive loop, the request watchdog and the sender. Received
 * datagrams go from the listener to the distributor, while requests go from the watchdog through
 * the queue to the sender.
 */
#include "dhs/v1/dhs_v1.hpp"

#include <fmt/format.h>

#include "chainmonitoring/prefix.hpp"
#include "common/thread_name.hpp"

namespace korvane::dhs::v1 {

namespace {

// Handed to the listener in both of its forms below.
constexpr std::chrono::seconds kReceiveTimeout{5};

}  // namespace

// The stop source is the first member declared and so the first one built, which is why the
// members after it can already take its token.
V1Link::V1Link(std::stop_token stop, const V1Settings& cfg, devicestatus::DocumentOutput& queue,
               std::string_view rolling_stock_number)
    : stop_(std::move(stop)),
      md0c_(kMD0CFrame, queue, rolling_stock_number, stop_.Token(), cfg.clock),
      pd0c_(kPD0CFrame, queue, rolling_stock_number, stop_.Token(), cfg.clock),
      offline_(queue, rolling_stock_number, stop_.Token(), cfg.clock),
      distributor_(md0c_, pd0c_, offline_, cfg.timeout),
      requests_(dhs_sender_channel_, stop_.Token(), cfg.clock) {
  // Waits on the request queue end when the link stops, without a callback per wait; a wait on
  // the output ends on the same stop (the output registers for the length of that wait).
  dhs_sender_channel_.Watch(stop_.Token());
}

// Members go in reverse order of declaration: sender, request watchdog and listener first, then
// the handlers and the queue that their loops use. Keep that order when adding members.
V1Link::~V1Link() {
  // Ends every wait of the loops (the members then join them), cancelled context or not.
  stop_.RequestStop();
}

Result<std::unique_ptr<V1Link>> DHSV1(std::stop_token stop, WaitGroup& wg, const V1Settings& cfg,
                                      devicestatus::DocumentOutput& queue,
                                      std::string_view rolling_stock_number,
                                      ReportFatal report_fatal) {
  // The link lives on the heap because the listener, the sender and the watchdog's lambda refer to
  // it or its members; its address stays the same when the unique_ptr is moved to the caller.
  std::unique_ptr<V1Link> link(new V1Link(std::move(stop), cfg, queue, rolling_stock_number));

  auto listener = cfg.reception
                      ? udp::NewUDPListener(static_cast<std::uint16_t>(cfg.co_ce_port),
                                            *cfg.reception, link->distributor_, kReceiveTimeout)
                      : udp::NewUDPListener(fmt::format("{}:{}", cfg.listen_host, cfg.co_ce_port),
                                            link->distributor_, kReceiveTimeout);
  // No loop has been started yet, so the link is simply destroyed on return.
  if (!listener) return Fail(listener.error());
  link->listener_ = std::move(*listener);
  link->listener_->SetHoldDownTime(std::chrono::nanoseconds(0));
  link->listener_->ConfigureMetric(chainmonitoring::kPrefixFromRS, "DHS", "MD0C_PD0C");
  link->listener_->Start(link->stop_.Token(), wg);

  // The lambda holds a plain pointer to the link and waits on the link's own stop token, not on
  // the one it is passed.
  link->request_watchdog_.Start(
      link->stop_.Token(), wg,
      [link = link.get(), interval = cfg.request_interval](std::stop_token) {
        SetCurrentThreadName("dhs-request");
        WatchdogRequestSender(link->stop_.Token(), link->requests_, interval);
      });

  // The watchdog is already running here; a request it makes before the sender starts goes into
  // the queue.
  link->sender_ =
      std::make_unique<udp::Sender>(udp::SenderConfig{.frame_name = "MD03-0A",
                                                      .dhs_address = cfg.dhs_address,
                                                      .dhs_port = cfg.dhs_port,
                                                      .retry_wait = cfg.sender_retry_wait,
                                                      .resolve = cfg.resolve},
                                    link->dhs_sender_channel_, std::move(report_fatal));
  link->sender_->Start(link->stop_.Token(), wg);
  return link;
}

}  // namespace korvane::dhs::v1
