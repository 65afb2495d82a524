#pragma once

// The metrics facade: one place through which the service counts its traffic. Each event goes
// to two independent back-ends, chain-monitoring rates and Prometheus collectors in the
// process-wide registry, the latter served at /metrics on a port of its own.
//
//   // start-up, on the main thread, before any worker records:
//   if (auto st = metrics::Configure(stop.get_token(), wg, config.metrics, build_info); !st)
//     logging::WithError(st.error()).Error("cannot configure metrics");
//   auto metrics_server = metrics::ServeMetrics(wg);  // null when off; the error: cannot listen
//   // workers:
//   metrics::RecordUDPMetrics(kPrefixFromRS, metrics::kDirectionRx, "DHS", addr, "MD0C_PD0C",
//                             "success");
//   // shutdown:
//   if (metrics_server && *metrics_server) (*metrics_server)->Shutdown();
//   wg.Wait();
//
// Until Configure has succeeded every recording does nothing; the instrumented Client
// (client.hpp) and udp::UDPConnWriter (udp/conn_writer.hpp) still send.
// Thread-safety: Configure runs once before recording starts; RecordUDPMetrics, ServeMetrics,
// MetricsRouter and ExpositionText may then be called from any thread. (Tests reset the facade
// with ResetForTesting of metrics/testing.hpp.)

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "chainmonitoring/prefix.hpp"
#include "common/error.hpp"
#include "common/wait_group.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "metrics/config.hpp"

namespace korvane::metrics {

// The direction of a UDP frame: "rx" received by the service, "tx" sent by it.
using Direction = std::string_view;
inline constexpr Direction kDirectionRx = "rx";
inline constexpr Direction kDirectionTx = "tx";

// "metrics already configured": Configure was called a second time.
extern const Error kErrAlreadyConfigured;

// The Content-Type of the /metrics answer.
inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

struct Options {
  // How long after Configure the build_info gauge is set.
  std::chrono::nanoseconds build_info_period = std::chrono::seconds(60);
};

// Validates `config` (kErrConfigNil, kErrNoMetricsTypes, kErrPortZero, first finding wins), then
// creates the back-ends; with Prometheus enabled it registers the collectors and, when
// `build_info` is enabled, the build_info gauge and its worker on `wg`, which ends when `stop` is
// requested. On failure nothing changes. A second call fails with kErrAlreadyConfigured.
Status Configure(std::stop_token stop, WaitGroup& wg, const std::optional<Config>& config,
                 const std::optional<BuildInfoConfig>& build_info, const Options& options = {});

// Stops and joins the worker Configure started (the build_info gauge's); the service calls it
// once its wait group is done, as the facade itself lives until the process ends.
void StopWorkers() noexcept;

// True once Configure has succeeded.
bool IsConfigured() noexcept;

// Counts one UDP frame: the rate <prefix>_<device> / <frame_name>_<dir>_<result> in chain
// monitoring, and udp_receive_count ("rx") or udp_send_count ("tx") in Prometheus.
void RecordUDPMetrics(chainmonitoring::Prefix prefix, Direction dir, std::string_view device,
                      std::string_view address, std::string_view frame_name,
                      std::string_view result) noexcept;

// RecordUDPMetrics for one fixed set of labels, looked up once: the first count under a
// configuration finds the chain-monitoring rate and the Prometheus counter, later counts only
// increment them. Like RecordUDPMetrics it counts nothing until Configure has succeeded.
//
//   metrics::UDPCounter received(kPrefixFromRS, metrics::kDirectionRx, "DHS", "0.0.0.0:17224",
//                                "MD0C_PD0C", "success");
//   received.Record();   // per datagram: no lookup, no allocation
// Thread-safety: Record may be called from any thread, also on one counter at once.
class UDPCounter {
 public:
  UDPCounter(chainmonitoring::Prefix prefix, Direction dir, std::string device, std::string address,
             std::string frame_name, std::string result);
  UDPCounter(UDPCounter&&) noexcept;
  UDPCounter& operator=(UDPCounter&&) noexcept;
  ~UDPCounter();

  // The datagrams the kernel dropped on a receiving socket because its receive buffer was full:
  // the rate <prefix>_<device> / <frame_name>_rx_dropped in chain monitoring and
  // udp_receive_dropped_total{device, address, frame_name} in Prometheus.
  static UDPCounter ReceiveDropped(chainmonitoring::Prefix prefix, std::string device,
                                   std::string address, std::string frame_name);

  void Record() const noexcept { RecordBy(1); }
  void RecordBy(std::uint64_t n) const noexcept;
  // Makes the Prometheus series, so that it shows (at 0) before anything is counted; the
  // chain-monitoring rate still appears only with the first count, as every rate does.
  void ShowInExposition() const noexcept;

 private:
  struct Resolved;
  struct Cache;
  const Resolved* Resolve(const void* state) const;

  chainmonitoring::Prefix prefix_;
  std::string dir_;
  std::string device_;
  std::string address_;
  std::string frame_name_;
  std::string result_;
  bool receive_dropped_ = false;
  std::unique_ptr<Cache> cache_;
};

// Starts the /metrics endpoint on the configured address and port (all interfaces for an empty
// address) on `wg` and returns the server, which shuts it down when told to or dropped; returns
// nullptr when Prometheus is not configured, not enabled or has port 0. The error is the failure
// to listen.
Result<std::unique_ptr<http::Server>> ServeMetrics(WaitGroup& wg);

// The router ServeMetrics serves: /metrics for every method, 404 for any other path.
http::Router MetricsRouter();

// Every collector of the process-wide registry, in the text exposition format 0.0.4.
std::string ExpositionText();

}  // namespace korvane::metrics
