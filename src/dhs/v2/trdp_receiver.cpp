/*
 * Turns a datagram into device-status JSON and hands it to the output. Receive calls
 * RenderMessage, which stamps the time, renders and counts, and the finished text goes out through
 * Deliver. The free functions render through the same Render helper but without throttled logs or
 * counting. Receive reuses document_ from one datagram to the next, while the throttles behind
 * logs_ gather repeated errors until Idle or Shutdown flushes them.
 */
#include "dhs/v2/trdp_receiver.hpp"

#include <utility>

#include "devicestatus/device_status.hpp"
#include "dhs/v2/detail/walk.hpp"
#include "logging/log.hpp"
#include "logging/throttle.hpp"

namespace korvane::dhs::v2 {

namespace dst = devicestatus;

// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be local to this file.
const Error kErrUnsupportedFDUData("unsupported FDU data");
const Error kErrParseTRDPHeader("failed to parse trdp header");

struct TRDPReceiver::Logs {
  using Level = logging::Level;
  logging::Throttle header{"failed to decode trdp message header record", Level::kError};
  logging::Throttle fdu_header{"failed to read fdu header", Level::kError};
  logging::Throttle failed{"failed to handle trdp dhs dataframe", Level::kError};

  void ForEach(auto&& f) {
    // Idle and Shutdown reach the throttles only through this list, so a throttle added above but
    // left out here would never be flushed by them.
    for (logging::Throttle* t : {&header, &fdu_header, &failed}) f(*t);
  }
};

namespace {

// The document is written into out while the walk runs, and Finish is called only if the whole
// walk succeeds. After an error, out must not be used as a document. A null logs leaves walk_logs
// at its defaults.
Status Render(Bytes datagram, const dst::DocumentHeader& header, std::string_view timestamp,
              std::string& out, TRDPReceiver::Logs* logs) {
  dst::DocumentBuilder document(header, out, timestamp, true);
  detail::WalkLogs walk_logs;
  if (logs != nullptr) walk_logs = {&logs->header, &logs->fdu_header};
  Status walked = detail::WalkTRDPDatagram(
      datagram,
      [&document](const DiagnosticBlock& block) { AddDiagnosticProperties(block, document); },
      walk_logs);
  // Without a diagnostic block the device's list stays absent (null).
  if (walked) document.Finish(dst::DocumentBuilder::EmptyList::kAbsent);
  return walked;
}

}  // namespace

Status RenderTRDPDatagram(Bytes datagram, const dst::DocumentHeader& header,
                          std::string_view timestamp, std::string& out) {
  return Render(datagram, header, timestamp, out, nullptr);
}

Result<std::string> DatagramToJSON(Bytes datagram, std::string_view rolling_stock_number,
                                   std::chrono::system_clock::time_point now) {
  std::string out;
  const auto timestamp = dst::MakeStatusTimestamp(now);
  if (Status rendered = RenderTRDPDatagram(datagram, dst::DocumentHeader(rolling_stock_number),
                                           timestamp.View(), out);
      !rendered) {
    return Fail(rendered.error());
  }
  return out;
}

TRDPReceiver::TRDPReceiver(dst::DocumentOutput& outgoing, std::string rolling_stock_number,
                           std::stop_token stop, WallClock clock)
    : outgoing_(outgoing),
      header_(rolling_stock_number),
      stop_(std::move(stop)),
      clock_(std::move(clock)),
      logs_(std::make_unique<Logs>()) {}

// Defined here, where Logs is complete, because destroying the unique_ptr needs the full type and
// the header only declares it.
TRDPReceiver::~TRDPReceiver() = default;

// Can reach the throttles although it is const, since a const unique_ptr still points to a
// modifiable Logs. Both outcomes are counted before returning.
Status TRDPReceiver::RenderMessage(Bytes datagram, std::string& out) const {
  const auto timestamp = dst::MakeStatusTimestamp(clock_());
  Status rendered = Render(datagram, header_, timestamp.View(), out, logs_.get());
  detail::CountTRDPDatagram(rendered.has_value());
  return rendered;
}

// True keeps the receive loop going, even after a datagram that failed. Two tokens are at work:
// the stop argument decides the return value, while the member stop_ ends a wait inside Deliver.
bool TRDPReceiver::Receive(Bytes datagram, std::stop_token stop) {
  if (Status rendered = RenderMessage(datagram, document_); !rendered) {
    if (rendered.error().Is(kErrUnsupportedFDUData)) {
      // Checked first: building the entry's error field would allocate even when debug is off.
      if (logging::Enabled(logging::Level::kDebug)) {
        logging::WithError(rendered.error()).Debug("ignoring unsupported fdu frame");
      }
    } else {
      logs_->failed.Log([&] {
        logging::WithError(rendered.error()).Error("failed to handle trdp dhs dataframe");
      });
    }
    return !stop.stop_requested();
  }
  // Waits as the output's back-pressure says; a hand-off refused because the link is stopping
  // ends the receive loop, as its stop would.
  if (outgoing_.Deliver(document_, stop_) == dst::HandOff::kStopped) return false;
  return !stop.stop_requested();
}

void TRDPReceiver::Idle() noexcept {
  logs_->ForEach([](logging::Throttle& t) { t.FlushClosed(); });
}

void TRDPReceiver::Shutdown() noexcept {
  logs_->ForEach([](logging::Throttle& t) { t.Flush(); });
  logging::Info("trdp receiver shutdown");
}

}  // namespace korvane::dhs::v2
