#pragma once

// A UDP listener: binds a local address (joining the group for a multicast address), or binds
// its port and joins groups on a chosen interface (Reception), receives
// datagrams in one worker loop, optionally drops datagrams that follow the previous one too
// closely (hold-down), counts every receive attempt through the metrics facade and hands each
// accepted datagram to its receiver, on the loop's own thread.
//
//   auto listener = udp::NewUDPListener("0.0.0.0:17224", receiver, 5s);   // or a DatagramQueue
//   (*listener)->SetHoldDownTime(0ns);
//   (*listener)->ConfigureMetric(kPrefixFromRS, "DHS", "MD0C_PD0C");
//   (*listener)->Start(stop, wg);
//
// One receive attempt lasts at most the receive timeout; an attempt that ends without a
// datagram counts "timeout". The loop drains the socket without waiting while datagrams are
// queued there and waits only when it is empty. A receiver may also ask for a call at a moment
// of its own (NextDeadline/Expire), so timers of the link run on the same thread as its
// datagrams. The receive buffer holds the largest UDP datagram, so nothing is cut; a smaller
// buffer (SetBufferSize) drops a longer datagram, logging its real length and counting "error".
// A persistent socket error is retried with a growing pause instead of at once.
// What the kernel drops on the socket because its receive buffer was full (the receiver was
// slower than the sender) is counted as udp_receive_dropped_total and warned about. The kernel
// keeps one cumulative count per socket; it is read with every datagram (SO_RXQ_OVFL), by the
// loop at least once a second and whenever the socket runs empty, and at every scrape of
// /metrics (SO_MEMINFO), so the counter rises while the loop is held up handing a datagram on.
// Each drop is counted once, by whichever reading sees it first; the warning comes from the loop.
// With a Reception naming an interface, the groups are joined there and a datagram that arrived
// on another interface is dropped; with several groups, so is one sent to none of them (or to
// the port as unicast). Both are counted "error" and warned about. The arriving interface and
// destination come with each read (IP_PKTINFO), which needs no privilege, unlike binding the
// socket to a device.
// Lines that bad datagrams or a failing socket repeat for every attempt (no data, too long, held
// down, read errors, kernel drops) go through a throttle each: the first few, then a summary
// with the count per minute; the counts are exact.
// The listener owns its loop: destroying it stops and joins the loop.
// Thread-safety: settings are made before Start from one thread; after Start only the worker
// loop touches the listener, and the receiver is called on that loop alone.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "chainmonitoring/prefix.hpp"
#include "common/datagram.hpp"
#include "common/error.hpp"
#include "common/wait_group.hpp"
#include "common/worker_thread.hpp"
#include "metrics/metrics.hpp"
#include "metrics/observed.hpp"
#include "udp/address.hpp"

namespace korvane::udp {

// The results of one receive attempt that are not a datagram; compared with Error::Is.
extern const Error kErrTimeout;      // "timeout"
extern const Error kErrHeld;         // "message held"
extern const Error kErrNoData;       // "no data"
extern const Error kErrTruncated;    // "datagram longer than the receive buffer"
extern const Error kErrNotAccepted;  // "datagram for another interface or group"

// The largest payload of a UDP datagram; the default receive buffer.
inline constexpr std::size_t kMaxDatagramSize = 65535;

// What a listener hands its datagrams to. Every call comes from the listener's loop.
class DatagramReceiver {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~DatagramReceiver() = default;

  // One accepted datagram, valid during the call only. False ends the loop (stop came while the
  // datagram was being handed on).
  virtual bool Receive(Bytes datagram, std::stop_token stop) = 0;

  // When Expire is due even without traffic; TimePoint::max() for never.
  virtual TimePoint NextDeadline() const noexcept { return TimePoint::max(); }

  // Called once NextDeadline() has passed. False ends the loop.
  virtual bool Expire(std::stop_token /*stop*/) { return true; }

  // Called when a receive attempt ended without a datagram: a moment to report what the
  // receiver holds back (throttled log lines).
  virtual void Idle() noexcept {}

  // Called once, when the loop has ended.
  virtual void Shutdown() noexcept {}
};

// Hands a copy of every datagram to a queue, waiting while the queue is full.
class QueueReceiver final : public DatagramReceiver {
 public:
  explicit QueueReceiver(DatagramQueue& queue) noexcept : queue_(queue) {}
  bool Receive(Bytes datagram, std::stop_token stop) override;

 private:
  DatagramQueue& queue_;
};

class UDPListener {
 public:
  struct MetricConfig {
    chainmonitoring::Prefix prefix;
    std::string device;
    std::string frame_name;
  };

  // Stops and joins the loop, then closes the socket.
  ~UDPListener();
  UDPListener(const UDPListener&) = delete;
  UDPListener& operator=(const UDPListener&) = delete;

  // Minimum spacing between handed-on datagrams; zero switches hold-down off.
  void SetHoldDownTime(std::chrono::nanoseconds hold_down);
  // Receive buffer size in bytes; longer datagrams are dropped and counted "error". Takes effect
  // at Start.
  void SetBufferSize(std::size_t size);
  void ConfigureMetric(chainmonitoring::Prefix prefix, std::string device, std::string frame_name);

  // Starts the receive loop, counted on `wg`; it ends when `stop` is requested or the listener
  // is destroyed. Start once.
  void Start(std::stop_token stop, WaitGroup& wg);

  // The bound local address as "ip:port".
  const std::string& Address() const noexcept { return address_text_; }
  std::uint16_t Port() const noexcept;
  // The socket, for diagnostics and tests; -1 once closed.
  int NativeHandle() const noexcept { return sock_; }

  // Stops and joins the loop; closes the socket.
  void Stop() noexcept;

 private:
  friend Result<std::unique_ptr<UDPListener>> NewUDPListener(std::string_view address,
                                                             DatagramReceiver& receiver,
                                                             std::chrono::nanoseconds timeout);
  friend Result<std::unique_ptr<UDPListener>> NewUDPListener(std::uint16_t port,
                                                             const Reception& reception,
                                                             DatagramReceiver& receiver,
                                                             std::chrono::nanoseconds timeout);
  UDPListener(sockaddr_in addr, DatagramReceiver& receiver,
              std::chrono::nanoseconds receive_timeout);
  // Opens the socket bound to `bind`, joining the groups of `reception`.
  static Result<std::unique_ptr<UDPListener>> Open(sockaddr_in bind, const Reception& reception,
                                                   DatagramReceiver& receiver,
                                                   std::chrono::nanoseconds receive_timeout);
  // Whether a datagram with this control data is one the reception takes.
  bool Accepted(const msghdr& msg) const noexcept;

  void Loop(std::stop_token stop);
  // Reads the socket without waiting: the bytes read, or the error of the attempt
  // (kErrSocketEmpty when there was nothing to read).
  Result<std::size_t> TryReceive(std::vector<std::uint8_t>& buffer);
  void RecordMetric(std::string_view result) const;
  // Warns of what was counted of the kernel's drops since the last warning.
  void ReportKernelDrops();
  void CloseSocket() noexcept;

  struct Logs;         // the throttled log lines
  struct KernelDrops;  // the socket's drop count, shared with the scrape

  sockaddr_in addr_{};
  std::string address_text_;
  int sock_ = -1;
  DatagramReceiver& receiver_;
  std::unique_ptr<QueueReceiver> owned_receiver_;
  std::chrono::system_clock::time_point last_message_timestamp_{};
  std::size_t buffer_size_ = kMaxDatagramSize;
  std::chrono::nanoseconds receive_timeout_;
  std::chrono::nanoseconds hold_down_{0};
  bool started_ = false;
  bool overflow_in_reads_ = false;      // reads carry the kernel's drop count (SO_RXQ_OVFL)
  unsigned accept_interface_ = 0;       // only datagrams that arrived there; 0: any
  std::vector<in_addr> accept_groups_;  // only datagrams sent to one of these; empty: any
  std::optional<MetricConfig> metric_config_;
  std::shared_ptr<KernelDrops> drops_;
  metrics::ScrapeRefresh scrape_refresh_;  // reads drops_ at every scrape while the loop runs
  std::uint32_t drops_reported_ = 0;       // the kernel's count as last warned about
  std::unique_ptr<Logs> logs_;
  WorkerThread loop_;  // last: stopped before the members it uses go

  friend Result<std::unique_ptr<UDPListener>> NewUDPListener(std::string_view address,
                                                             DatagramQueue& queue,
                                                             std::chrono::nanoseconds timeout);
};

// `address` is "host:port" (an empty host means every interface). Fails with the resolver's or
// the socket's error. The receiver must outlive the listener.
Result<std::unique_ptr<UDPListener>> NewUDPListener(std::string_view address,
                                                    DatagramReceiver& receiver,
                                                    std::chrono::nanoseconds receive_timeout);

// Binds `port` as `reception` says: its local address, else its one group, else every address;
// joins its groups on its interface and takes only what the reception takes. Fails with the
// socket's error, naming the group that could not be joined.
Result<std::unique_ptr<UDPListener>> NewUDPListener(std::uint16_t port, const Reception& reception,
                                                    DatagramReceiver& receiver,
                                                    std::chrono::nanoseconds receive_timeout);

// The same, handing a copy of every datagram to `queue`, which must outlive the listener.
Result<std::unique_ptr<UDPListener>> NewUDPListener(std::string_view address, DatagramQueue& queue,
                                                    std::chrono::nanoseconds receive_timeout);

}  // namespace korvane::udp
