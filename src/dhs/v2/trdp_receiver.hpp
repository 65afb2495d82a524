#pragma once

// The TRDP receiver of the second-generation DHS link, run on the UDP listener's loop: writes
// each datagram's device-status document (compact JSON) into a reused buffer and delivers it to
// the output (devicestatus/output.hpp). A datagram whose FDU frames do not all decode gives no
// document.
//
//   TRDPReceiver receiver(outgoing, "94-85-4711", stop);
//   auto listener = udp::NewUDPListener("0.0.0.0:17225", receiver, 5s);   // calls it
//
//   // The document the service makes of a datagram, for tools that decode recorded traffic:
//   Result<std::string> json = DatagramToJSON(datagram, "94-85-4711", now);
// Thread-safety: RenderMessage may be called from any thread (the receiver
// keeps no state between datagrams); Receive belongs to the listener's loop.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "devicestatus/document_writer.hpp"
#include "devicestatus/output.hpp"
#include "dhs/shared/handlers.hpp"
#include "udp/udp_listener.hpp"

namespace korvane::dhs::v2 {

// "unsupported FDU data": an FDU frame whose DataLength is neither a GPS nor a diagnostic block.
extern const Error kErrUnsupportedFDUData;
// "failed to parse trdp header": a datagram shorter than the TRDP header.
extern const Error kErrParseTRDPHeader;

// The document of one TRDP datagram stamped `timestamp`, written into `out` (the walk over its
// FDU frames logs as the receiver does); the error that drops the datagram otherwise. Counts
// nothing.
Status RenderTRDPDatagram(Bytes datagram, const devicestatus::DocumentHeader& header,
                          std::string_view timestamp, std::string& out);

// RenderTRDPDatagram into a string of its own, stamped with `now`.
Result<std::string> DatagramToJSON(Bytes datagram, std::string_view rolling_stock_number,
                                   std::chrono::system_clock::time_point now);

class TRDPReceiver final : public udp::DatagramReceiver {
 public:
  // `stop` ends a wait of `outgoing`; `clock` stamps the documents.
  TRDPReceiver(devicestatus::DocumentOutput& outgoing, std::string rolling_stock_number,
               std::stop_token stop, WallClock clock = SystemWallClock());
  ~TRDPReceiver() override;
  TRDPReceiver(const TRDPReceiver&) = delete;
  TRDPReceiver& operator=(const TRDPReceiver&) = delete;

  // One datagram from the listener: its document delivered (waiting as the output says,
  // giving up on stop), or its failure logged: "ignoring unsupported fdu frame" at debug level
  // for an unsupported frame, "failed to handle trdp dhs dataframe" at error level otherwise.
  // The error lines are throttled: the first few, then a summary with the count per minute.
  bool Receive(Bytes datagram, std::stop_token stop) override;
  // Reports the throttled lines whose interval has passed.
  void Idle() noexcept override;
  // Reports what the throttles still hold back, then "trdp receiver shutdown".
  void Shutdown() noexcept override;

  // One datagram to its document's JSON in `out`, counted "ok" or "nok" as datagram "dhs_trdp".
  Status RenderMessage(Bytes datagram, std::string& out) const;

  // What the documents are made with: the unit's header and the clock that stamps them.
  const devicestatus::DocumentHeader& Header() const noexcept { return header_; }
  const WallClock& Clock() const noexcept { return clock_; }

  struct Logs;  // the throttled error lines

 private:
  devicestatus::DocumentOutput& outgoing_;
  const devicestatus::DocumentHeader header_;
  const std::stop_token stop_;
  const WallClock clock_;
  std::string document_;  // reused: swapped with a spent one at every hand-over
  std::unique_ptr<Logs> logs_;
};

}  // namespace korvane::dhs::v2
