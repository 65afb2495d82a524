#pragma once

// A UDP listener: binds a local address (joining the group for a multicast address), receives
// datagrams in one worker loop with a read deadline per attempt, optionally drops datagrams that
// follow the previous one too closely (hold-down), counts every receive attempt through the
// metrics facade and hands each accepted datagram, copied out of a reused buffer, to a queue.
//
//   auto listener = udp::NewUDPListener("0.0.0.0:17224", queue, 5s);
//   listener->SetHoldDownTime(0ns);
//   listener->ConfigureMetric(PrefixFromRS, "DHS", "MD0C_PD0C");
//   listener->Start(stop_token, wg);
// Thread-safety: settings are made before Start from one thread; after Start only the worker
// loop touches the listener.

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

namespace korvane::udp {

// The results of one receive attempt that are not a datagram; compared with Error::is.
extern const Error kErrTimeout;  // "timeout"
extern const Error kErrHeld;     // "message held"
extern const Error kErrNoData;   // "no data"

class UDPListener {
 public:
  struct MetricConfig {
    chainmonitoring::Prefix prefix;
    std::string device;
    std::string frame_name;
  };

  ~UDPListener();
  UDPListener(const UDPListener&) = delete;
  UDPListener& operator=(const UDPListener&) = delete;

  // Minimum spacing between handed-on datagrams; zero switches hold-down off.
  void SetHoldDownTime(std::chrono::nanoseconds hold_down);
  // Receive buffer size in bytes; longer datagrams are cut to it. Takes effect at Start.
  void SetBufferSize(std::size_t size);
  void ConfigureMetric(chainmonitoring::Prefix prefix, std::string device, std::string frame_name);

  // Starts the receive loop on `wg`; it ends when `stop` is requested. Start once.
  void Start(std::stop_token stop, WaitGroup& wg);

  // The bound local address as "ip:port".
  const std::string& Address() const noexcept { return address_text_; }
  std::uint16_t Port() const noexcept;

  // Not started, socket closed.
  void Stop();

 private:
  friend Result<std::unique_ptr<UDPListener>> NewUDPListener(std::string_view address,
                                                             DatagramQueue& queue,
                                                             std::chrono::nanoseconds timeout);
  UDPListener(sockaddr_in addr, DatagramQueue& queue, std::chrono::nanoseconds receive_timeout);

  void Loop(std::stop_token stop);
  // The number of bytes read into `buffer`, or errTimeout, errHeld, errNoData or a read error.
  Result<std::size_t> ReceiveMessage(std::vector<std::uint8_t>& buffer, int wake_fd);
  void RecordMetric(std::string_view result) const;

  sockaddr_in addr_{};
  std::string address_text_;
  int sock_ = -1;
  DatagramQueue& queue_;
  std::chrono::system_clock::time_point lastMessageTimestamp_{};
  std::size_t bufferSize_ = 2048;
  std::chrono::nanoseconds receiveTimeout_;
  std::chrono::nanoseconds holdDown_{0};
  bool started_ = false;
  std::optional<MetricConfig> metricConfig_;
};

// `address` is "host:port" (an empty host means every interface). Fails with the resolver's or
// the socket's error.
Result<std::unique_ptr<UDPListener>> NewUDPListener(std::string_view address, DatagramQueue& queue,
                                                    std::chrono::nanoseconds receive_timeout);

// Splits "host:port" and resolves it to an IPv4 address; used by listeners and senders alike.
Result<sockaddr_in> ResolveUDPAddr(std::string_view address);
// "ip:port".
std::string FormatAddr(const sockaddr_in& addr);

}  // namespace korvane::udp
