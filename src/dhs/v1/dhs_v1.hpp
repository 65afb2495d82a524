#pragma once

// The first-generation pipeline: the UDP listener on the CoCe port hands each datagram to the
// distributor, which writes its document (MD0C or PD0C handler) and delivers it to the output on
// the listener's own thread and reports the DHS offline when PD0C falls silent; the request
// watchdog queues an MD03-0A request every interval for the UDP sender to write to the DHS.
//
//   auto link = DHSV1(stop, wg, settings, output, rolling_stock_number, report_fatal);
//   if (!link) return Fatal{"Failed to setup UDP listener on diag port", link.error()};
//
// Three worker loops, each counted on `wg`: the listener's receive loop (with the distributor
// and both watchdogs), the request watchdog and the UDP sender. They end when `stop` is
// requested or the link is destroyed; destroying it stops and joins them.
// Thread-safety: DHSV1 is called once, from start-up; the loops share the document output
// and the outgoing datagram queue, which are thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/fatal.hpp"
#include "common/wait_group.hpp"
#include "common/worker_thread.hpp"
#include "devicestatus/output.hpp"
#include "dhs/shared/link.hpp"
#include "dhs/v1/datagram_queue.hpp"
#include "dhs/v1/receive_frame.hpp"
#include "dhs/v1/receive_pd0c.hpp"
#include "dhs/v1/receive_pd0c_timeout.hpp"
#include "dhs/v1/request.hpp"
#include "dhs/v1/watchdogs.hpp"
#include "udp/address.hpp"
#include "udp/udp_listener.hpp"
#include "udp/udp_sender.hpp"

namespace korvane::dhs::v1 {

// The DHS as a first-generation peer: the configuration section "dhs".
struct DHSConfig {
  std::string address;                           // host or address to which requests are sent
  std::int64_t port = 0;                         // its UDP port for requests
  std::int64_t timeout_in_seconds = 0;           // PD0C silence before an offline report
  std::int64_t request_interval_in_seconds = 0;  // between two requests
};

template <typename V>
void Describe(V& v, DHSConfig& c) {
  v("address", c.address);
  v("port", c.port);
  v("timeout_in_seconds", c.timeout_in_seconds);
  v("request_interval_in_seconds", c.request_interval_in_seconds);
}

// The configuration the pipeline needs, taken from the service configuration.
struct V1Settings {
  std::string listen_host = "0.0.0.0";                     // tests listen on 127.0.0.1
  std::optional<udp::Reception> reception = std::nullopt;  // coce.address/interface, for the host
  std::int64_t co_ce_port = 0;                             // coce.port
  std::string dhs_address;                                 // dhs.address
  std::int64_t dhs_port = 0;                               // dhs.port
  std::chrono::steady_clock::duration timeout{};           // dhs.timeout_in_seconds
  std::chrono::steady_clock::duration request_interval{};  // dhs.request_interval_in_seconds
  WallClock clock = SystemWallClock();                     // stamps documents and requests
  // The UDP sender's wait before an unresolvable DHS address ends the service, and its
  // resolver (tests put in their own, so that no name is looked up).
  std::chrono::nanoseconds sender_retry_wait = std::chrono::seconds(10);
  std::function<Result<sockaddr_in>(std::string_view)> resolve = udp::ResolveUDPAddr;
};

class V1Link final : public Link {
 public:
  // Stops and joins every loop of the link.
  ~V1Link() override;

  // The CoCe port the listener is bound to (the chosen one when 0 was asked for).
  std::uint16_t ListenerPort() const noexcept override { return listener_->Port(); }

 private:
  friend Result<std::unique_ptr<V1Link>> DHSV1(std::stop_token stop, WaitGroup& wg,
                                               const V1Settings& cfg,
                                               devicestatus::DocumentOutput& queue,
                                               std::string_view rolling_stock_number,
                                               ReportFatal report_fatal);
  V1Link(std::stop_token stop, const V1Settings& cfg, devicestatus::DocumentOutput& queue,
         std::string_view rolling_stock_number);

  LinkedStop stop_;
  DatagramQueue dhs_sender_channel_{kDatagramQueueCapacity};
  ReceiveFrameHandler md0c_;
  ReceiveFrameHandler pd0c_;
  ReceivePD0CTimeoutHandler offline_;
  DatagramDistributor distributor_;
  RequestHandler requests_;
  // Last: stopped and joined before the members they use go.
  std::unique_ptr<udp::UDPListener> listener_;
  WorkerThread request_watchdog_;
  std::unique_ptr<udp::Sender> sender_;
};

// Binds the listener on "<listen_host>:<coce.port>", or the port as `reception` says (timeout 5 s,
// no hold-down, counted as FromRS / "DHS" / "MD0C_PD0C") and starts the receive loop, the request
// watchdog and the UDP sender ("MD03-0A" to dhs.address:dhs.port), in this order. Returns the
// listener's error when it cannot be set up, and then starts nothing. The sender hands an
// unresolvable DHS address to `report_fatal`. `queue` (the output) must
// outlive the link.
Result<std::unique_ptr<V1Link>> DHSV1(std::stop_token stop, WaitGroup& wg, const V1Settings& cfg,
                                      devicestatus::DocumentOutput& queue,
                                      std::string_view rolling_stock_number,
                                      ReportFatal report_fatal);

}  // namespace korvane::dhs::v1
