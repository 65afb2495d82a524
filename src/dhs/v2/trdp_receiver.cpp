#include "dhs/v2/trdp_receiver.hpp"

#include <fmt/format.h>

#include <iterator>
#include <utility>

#include "chainmonitoring/prefix.hpp"
#include "dhs/shared/traffic.hpp"
#include "dhs/v2/byte_reader.hpp"
#include "dhs/v2/fdu_blocks.hpp"
#include "dhs/v2/records.hpp"
#include "logging/log.hpp"
#include "logging/throttle.hpp"

namespace korvane::dhs::v2 {

namespace dst = devicestatus;
using dst::Device;
using dst::DeviceProperty;
using dst::DeviceStatus;

const Error kErrUnsupportedFduData("unsupported FDU data");
const Error kErrParseTrdpHeader("failed to parse trdp header");

struct TRDPReceiver::Logs {
  using Level = logging::Level;
  logging::Throttle header{"failed to decode trdp message header record", Level::kError};
  logging::Throttle fdu_header{"failed to read fdu header", Level::kError};
  logging::Throttle failed{"failed to handle trdp dhs dataframe", Level::kError};

  void ForEach(auto&& f) {
    for (logging::Throttle* t : {&header, &fdu_header, &failed}) f(*t);
  }
};

namespace {

// Writes a line through `throttle`, or at once without one.
template <typename F>
void LogThrough(logging::Throttle* throttle, F&& write_line) {
  if (throttle != nullptr) {
    throttle->Log(std::forward<F>(write_line));
  } else {
    std::forward<F>(write_line)();
  }
}

// Walks the header and the FDU frames of one datagram, handing each diagnostic block to
// `on_diagnostic`; the error that drops the datagram. The receiver's throttles, when given,
// limit the error lines a flood of bad datagrams would repeat.
template <typename OnDiagnostic>
Status Walk(Bytes datagram, OnDiagnostic&& on_diagnostic, TRDPReceiver::Logs* logs) {
  ByteReader reader(datagram);
  auto header = ReadTrdpMessageHeader(reader);
  if (!header) {
    LogThrough(logs ? &logs->header : nullptr, [&] {
      logging::WithError(header.error()).Error("failed to decode trdp message header record");
    });
    return Fail(kErrParseTrdpHeader);
  }
  // The header's own length is reported, not the real one; it bounds nothing.
  logging::Debug("dhs trdp data frame of size '{}' received", header->dataset_length);

  while (reader.Remaining() > 0) {
    auto fdu = ReadFduHeader(reader);
    if (!fdu) {
      LogThrough(logs ? &logs->fdu_header : nullptr,
                 [&] { logging::WithError(fdu.error()).Error("failed to read fdu header"); });
      return Fail(fdu.error());
    }
    logging::Debug("received fduHeader: {}", *fdu);

    switch (fdu->data_length) {
      case GPSBlock::kSize: {
        // A GPS block gives no property.
        if (auto block = ReadGpsData(reader); !block) {
          return Fail(Error::Wrap("failed to read fdu gps block", block.error()));
        }
        break;
      }
      case DiagnosticBlock::kSize: {
        auto block = ReadDiagnosticData(reader);
        if (!block) return Fail(Error::Wrap("failed to read fdu diagnostic block", block.error()));
        on_diagnostic(*block);
        break;
      }
      default:
        return Fail(Error::Annotate(kErrUnsupportedFduData,
                                    fmt::format("fdu frame length {}", fdu->data_length)));
    }
  }
  logging::Debug("reached end of trdp dataframe");
  return {};
}

void Count(bool ok) {
  RecordRate(chainmonitoring::kPrefixFromRs, "rx", "dhs_trdp", ok ? "ok" : "nok");
}

}  // namespace

namespace {

Status Render(Bytes datagram, const dst::DocumentHeader& header, std::string_view timestamp,
              std::string& out, TRDPReceiver::Logs* logs) {
  dst::DocumentBuilder document(header, out, timestamp, true);
  Status walked = Walk(
      datagram,
      [&document](const DiagnosticBlock& block) { AddDiagnosticProperties(block, document); },
      logs);
  // Without a diagnostic block the device's list stays absent (null).
  if (walked) document.Finish(dst::DocumentBuilder::EmptyList::kAbsent);
  return walked;
}

}  // namespace

Status RenderTrdpDatagram(Bytes datagram, const dst::DocumentHeader& header,
                          std::string_view timestamp, std::string& out) {
  return Render(datagram, header, timestamp, out, nullptr);
}

Result<std::string> DatagramToJson(Bytes datagram, std::string_view rolling_stock_number,
                                   std::chrono::system_clock::time_point now) {
  std::string out;
  const auto timestamp = dst::MakeStatusTimestamp(now);
  if (Status rendered = RenderTrdpDatagram(datagram, dst::DocumentHeader(rolling_stock_number),
                                           timestamp.View(), out);
      !rendered) {
    return Fail(rendered.error());
  }
  return out;
}

TRDPReceiver::TRDPReceiver(dst::DeviceStatusQueue& outgoing, std::string rolling_stock_number,
                           std::stop_token stop, WallClock clock)
    : outgoing_(outgoing),
      header_(rolling_stock_number),
      stop_(std::move(stop)),
      clock_(std::move(clock)),
      logs_(std::make_unique<Logs>()) {}

TRDPReceiver::~TRDPReceiver() = default;

Result<DeviceStatus> TRDPReceiver::HandleMessage(Bytes datagram) const {
  std::string timestamp = dst::ToStatusTimestamp(clock_());
  Device device{"DHS", true, std::nullopt};
  Status walked = Walk(
      datagram,
      [&](const DiagnosticBlock& block) {
        auto properties = DiagnosticProperties(block, timestamp);
        if (!device.properties) device.properties.emplace();
        device.properties->insert(device.properties->end(),
                                  std::make_move_iterator(properties.begin()),
                                  std::make_move_iterator(properties.end()));
      },
      logs_.get());
  Count(walked.has_value());
  if (!walked) return Fail(walked.error());
  DeviceStatus status;
  status.header.rolling_stock_number = header_.RollingStockNumber();
  status.header.time_of_generation = std::move(timestamp);
  status.devices.push_back(std::move(device));
  return status;
}

Status TRDPReceiver::RenderMessage(Bytes datagram, std::string& out) const {
  const auto timestamp = dst::MakeStatusTimestamp(clock_());
  Status rendered = Render(datagram, header_, timestamp.View(), out, logs_.get());
  Count(rendered.has_value());
  return rendered;
}

bool TRDPReceiver::Receive(Bytes datagram, std::stop_token stop) {
  if (Status rendered = RenderMessage(datagram, document_); !rendered) {
    if (rendered.error().Is(kErrUnsupportedFduData)) {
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
  // Waits while the device-status queue is full; gives up when the service shuts down.
  outgoing_.PushSwap(document_, stop_);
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
