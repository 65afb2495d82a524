#pragma once

// The handler of the MD0C and PD0C datagrams: writes one datagram's device-status document
// (compact JSON) into a reused buffer, delivers it and counts the datagram. The two kinds differ
// only in their size and their properties, which a FrameKind names.
//
//   auto md0c = NewReceiveMD0CHandler(output, "94-85", stop);
//   Status s = md0c->Handle(datagram);   // "failed to parse message" when shorter than its record
//
//   // The document the service makes of a datagram, for tools that decode recorded traffic:
//   Result<std::string> json = DatagramToJSON(datagram, "94-85", now);
// Thread-safety: a handler belongs to the one worker loop that calls it; the free functions are
// stateless.

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "devicestatus/document_writer.hpp"
#include "devicestatus/output.hpp"
#include "dhs/shared/handlers.hpp"

namespace korvane::dhs::v1 {

// What tells the MD0C handler from the PD0C handler.
struct FrameKind {
  std::string_view datagram;        // the kind as counted: "md0c" or "pd0c"
  std::size_t size;                 // the record's size; the distributor's size for the kind
  std::string_view decode_failure;  // error line for a datagram shorter than the record
  // Adds the properties of a datagram of at least `size` bytes to its document.
  void (*add_properties)(Bytes datagram, devicestatus::DocumentBuilder& document);
};

extern const FrameKind kMD0CFrame;
extern const FrameKind kPD0CFrame;

// The kind a datagram of `size` bytes is taken for; nullptr for any other size.
const FrameKind* FrameKindOfSize(std::size_t size) noexcept;

// The document of one first-generation datagram stamped `timestamp`, written into `out`: MD0C
// for 94 bytes, PD0C for 69, the error "invalid size N" for any other size. Counts nothing.
Status RenderDatagram(Bytes datagram, const devicestatus::DocumentHeader& header,
                      std::string_view timestamp, std::string& out);

// RenderDatagram into a string of its own, stamped with `now`.
Result<std::string> DatagramToJSON(Bytes datagram, std::string_view rolling_stock_number,
                                   std::chrono::system_clock::time_point now);

class ReceiveFrameHandler final : public FrameHandler {
 public:
  // `stop` ends a wait on a full `sender`; `clock` stamps the documents.
  ReceiveFrameHandler(const FrameKind& kind, devicestatus::DocumentOutput& sender,
                      std::string_view rolling_stock_number, std::stop_token stop, WallClock clock);
  // Reports the decode failures its throttle still holds back.
  ~ReceiveFrameHandler() override;
  ReceiveFrameHandler(const ReceiveFrameHandler&) = delete;
  ReceiveFrameHandler& operator=(const ReceiveFrameHandler&) = delete;

  // Writes the document, delivers it (waiting as the output says, giving up on stop), then
  // counts "ok"; a datagram shorter than the record logs the decode failure (throttled: the
  // first few, then a summary per minute), counts "nok" and fails with "failed to parse message".
  Status Handle(Bytes message) override;

 private:
  const FrameKind& kind_;
  devicestatus::DocumentOutput* sender_;
  devicestatus::DocumentHeader header_;
  std::stop_token stop_;
  WallClock clock_;
  std::string document_;  // reused: swapped with a spent one at every hand-over
  struct Logs;
  std::unique_ptr<Logs> logs_;
};

using ReceiveMD0CHandler = ReceiveFrameHandler;
using ReceivePD0CHandler = ReceiveFrameHandler;

std::unique_ptr<ReceiveFrameHandler> NewReceiveMD0CHandler(devicestatus::DocumentOutput& sender,
                                                           std::string_view rolling_stock_number,
                                                           std::stop_token stop,
                                                           WallClock clock = SystemWallClock());

std::unique_ptr<ReceiveFrameHandler> NewReceivePD0CHandler(devicestatus::DocumentOutput& sender,
                                                           std::string_view rolling_stock_number,
                                                           std::stop_token stop,
                                                           WallClock clock = SystemWallClock());

}  // namespace korvane::dhs::v1
