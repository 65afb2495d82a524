/*
 * Turns one raw datagram into a device-status document along two paths that share the FrameKind
 * tables. The live path is Handle, which checks the length against the handler's own kind, writes
 * into document_, delivers it and records the rate. The tool path, DatagramToJSON over
 * RenderDatagram, has no handler, so it picks the kind from the exact length and neither delivers
 * nor counts. Both check the length before calling add_properties, which dereferences the decoded
 * record without a test.
 */
#include "dhs/v1/receive_frame.hpp"

#include "chainmonitoring/prefix.hpp"
#include "devicestatus/device_status.hpp"
#include "dhs/shared/traffic.hpp"
#include "dhs/v1/frames.hpp"
#include "dhs/v1/receive_md0c.hpp"
#include "dhs/v1/receive_pd0c.hpp"
#include "logging/log.hpp"
#include "logging/throttle.hpp"

namespace korvane::dhs::v1 {

namespace dst = devicestatus;

const FrameKind kMD0CFrame{
    .datagram = "md0c",
    .size = kMD0CMessageSize,
    .decode_failure = "failed to decode MD0C datagram",
    .add_properties =
        [](Bytes datagram, dst::DocumentBuilder& document) {
          // The decoded record is a temporary that lives to the end of this statement, so views
          // into it hold while the properties are added.
          AddMD0CProperties(*DecodeMD0CMessage(datagram), document);
        },
};

const FrameKind kPD0CFrame{
    .datagram = "pd0c",
    .size = kPD0CMessageSize,
    .decode_failure = "failed to decode PD0C datagram",
    .add_properties =
        [](Bytes datagram, dst::DocumentBuilder& document) {
          AddPD0CProperties(*DecodePD0CMessage(datagram), document);
        },
};

const FrameKind* FrameKindOfSize(std::size_t size) noexcept {
  if (size == kPD0CFrame.size) return &kPD0CFrame;
  if (size == kMD0CFrame.size) return &kMD0CFrame;
  return nullptr;
}

Status RenderDatagram(Bytes datagram, const dst::DocumentHeader& header, std::string_view timestamp,
                      std::string& out) {
  // Stricter than Handle: 70 bytes fail here with "invalid size 70" and leave `out` untouched,
  // while the PD0C handler accepts them, since 70 is not below 69.
  const FrameKind* kind = FrameKindOfSize(datagram.size());
  if (kind == nullptr) return Fail(Errorf("invalid size {}", datagram.size()));
  dst::DocumentBuilder document(header, out, timestamp, true);
  kind->add_properties(datagram, document);
  document.Finish(dst::DocumentBuilder::EmptyList::kEmpty);
  return {};
}

Result<std::string> DatagramToJSON(Bytes datagram, std::string_view rolling_stock_number,
                                   std::chrono::system_clock::time_point now) {
  std::string out;
  const auto timestamp = dst::MakeStatusTimestamp(now);
  if (Status rendered = RenderDatagram(datagram, dst::DocumentHeader(rolling_stock_number),
                                       timestamp.View(), out);
      !rendered) {
    return Fail(rendered.error());
  }
  return out;
}

// Defined here so that the header needs only the name. The handler's destructor must stay below
// this definition, because unique_ptr needs the full type to delete it.
struct ReceiveFrameHandler::Logs {
  explicit Logs(std::string_view message) : decode_failure(message, logging::Level::kError) {}
  logging::Throttle decode_failure;
};

// Keeps a reference to `kind` and the address of `sender`, so both must outlive the handler. The
// factories below pass namespace-scope constants for the kind.
ReceiveFrameHandler::ReceiveFrameHandler(const FrameKind& kind, dst::DocumentOutput& sender,
                                         std::string_view rolling_stock_number,
                                         std::stop_token stop, WallClock clock)
    : kind_(kind),
      sender_(&sender),
      header_(rolling_stock_number),
      stop_(std::move(stop)),
      clock_(std::move(clock)),
      logs_(std::make_unique<Logs>(kind.decode_failure)) {}

ReceiveFrameHandler::~ReceiveFrameHandler() { logs_->decode_failure.Flush(); }

Status ReceiveFrameHandler::Handle(Bytes message) {
  // Tested before anything else, so a short datagram leaves document_ and the clock alone.
  if (message.size() < kind_.size) {
    logs_->decode_failure.Log([&] {
      logging::WithError(ShortDatagramError(message.size(), kind_.size))
          .Error("{}", kind_.decode_failure);
    });
    RecordRate(chainmonitoring::kPrefixFromRS, "rx", kind_.datagram, "nok");
    // The caller gets this fixed error; the two sizes go only to the log.
    return Fail(kErrParseMessage);
  }
  const auto timestamp = dst::MakeStatusTimestamp(clock_());
  logging::Debug("Generating DeviceStatus message for RSU {} at {}", header_.RollingStockNumber(),
                 timestamp.View());
  dst::DocumentBuilder document(header_, document_, timestamp.View(), true);
  kind_.add_properties(message, document);
  // The document must be finished before Deliver hands document_ over.
  document.Finish(dst::DocumentBuilder::EmptyList::kEmpty);
  // The datagram was decoded, so it counts "ok" whatever becomes of its document. A document
  // the output drops is counted there; one refused because the service is stopping goes with
  // the service: no error, the listener's loop ends on the same stop.
  switch (sender_->Deliver(document_, stop_)) {
    case dst::HandOff::kTaken:
    case dst::HandOff::kDropped:
    case dst::HandOff::kStopped:
      break;
  }
  // Reached only once Deliver returns, so a wait on a full output delays the count as well.
  RecordRate(chainmonitoring::kPrefixFromRS, "rx", kind_.datagram, "ok");
  return {};
}

std::unique_ptr<ReceiveFrameHandler> NewReceiveMD0CHandler(dst::DocumentOutput& sender,
                                                           std::string_view rolling_stock_number,
                                                           std::stop_token stop, WallClock clock) {
  return std::make_unique<ReceiveFrameHandler>(kMD0CFrame, sender, rolling_stock_number,
                                               std::move(stop), std::move(clock));
}

std::unique_ptr<ReceiveFrameHandler> NewReceivePD0CHandler(dst::DocumentOutput& sender,
                                                           std::string_view rolling_stock_number,
                                                           std::stop_token stop, WallClock clock) {
  return std::make_unique<ReceiveFrameHandler>(kPD0CFrame, sender, rolling_stock_number,
                                               std::move(stop), std::move(clock));
}

}  // namespace korvane::dhs::v1
