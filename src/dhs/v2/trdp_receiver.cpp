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

namespace korvane::dhs::v2 {

using devicestatus::Device;
using devicestatus::DeviceProperty;
using devicestatus::DeviceStatus;

const Error kErrUnsupportedFduData("unsupported FDU data");
const Error kErrParseTrdpHeader("failed to parse trdp header");

namespace {

// A GPS block gives no property, and an untouched list stays absent (null in the document).
void AppendProperties(Device& device, std::vector<DeviceProperty>&& properties) {
  if (properties.empty()) return;
  if (!device.properties) {
    device.properties = std::move(properties);
    return;
  }
  device.properties->insert(device.properties->end(), std::make_move_iterator(properties.begin()),
                            std::make_move_iterator(properties.end()));
}

}  // namespace

TRDPReceiver::TRDPReceiver(DatagramQueue& incoming, devicestatus::DeviceStatusQueue& outgoing,
                           std::string rolling_stock_number, WallClock clock)
    : incoming_(incoming),
      outgoing_(outgoing),
      rollingStockNumber_(std::move(rolling_stock_number)),
      clock_(std::move(clock)) {}

std::unique_ptr<TRDPReceiver> NewTRDPReceiver(DatagramQueue& incoming,
                                              devicestatus::DeviceStatusQueue& outgoing,
                                              std::string rolling_stock_number, WallClock clock) {
  return std::make_unique<TRDPReceiver>(incoming, outgoing, std::move(rolling_stock_number),
                                        std::move(clock));
}

void TRDPReceiver::Start(std::stop_token stop, WaitGroup& wg) {
  wg.Go([this, stop] { Run(stop); });
}

void TRDPReceiver::Run(std::stop_token stop) {
  while (auto datagram = incoming_.Pop(stop)) {
    auto status = HandleMessage(*datagram);
    if (!status) {
      if (status.error().Is(kErrUnsupportedFduData)) {
        // Checked first: building the entry's error field would allocate even when debug is off.
        if (logging::Enabled(logging::Level::kDebug)) {
          logging::WithError(status.error()).Debug("ignoring unsupported fdu frame");
        }
      } else {
        logging::WithError(status.error()).Error("failed to handle trdp dhs dataframe");
      }
      continue;
    }
    // Waits while the device-status queue is full; gives up when the service shuts down.
    if (!outgoing_.Push(std::move(*status), stop)) break;
  }
  logging::Info("trdp receiver shutdown");
}

Result<DeviceStatus> TRDPReceiver::HandleMessage(Bytes datagram) const {
  Result<DeviceStatus> result = Decode(datagram);
  RecordRate(chainmonitoring::kPrefixFromRs, "rx", "dhs_trdp", result ? "ok" : "nok");
  return result;
}

Result<DeviceStatus> TRDPReceiver::Decode(Bytes datagram) const {
  std::string timestamp = devicestatus::ToStatusTimestamp(clock_());
  ByteReader reader(datagram);

  auto header = ReadTrdpMessageHeader(reader);
  if (!header) {
    logging::WithError(header.error()).Error("failed to decode trdp message header record");
    return Fail(kErrParseTrdpHeader);
  }
  // The header's own length is reported, not the real one; it bounds nothing.
  logging::Debug("dhs trdp data frame of size '{}' received", header->dataset_length);

  Device device{"DHS", true, std::nullopt};
  while (reader.Remaining() > 0) {
    auto fdu = ReadFduHeader(reader);
    if (!fdu) {
      logging::WithError(fdu.error()).Error("failed to read fdu header");
      return Fail(fdu.error());
    }
    logging::Debug("received fduHeader: {}", *fdu);

    switch (fdu->data_length) {
      case GPSBlock::kSize: {
        auto properties = ParseGpsData(reader, timestamp);
        if (!properties) {
          return Fail(Error::Wrap("failed to read fdu gps block", properties.error()));
        }
        AppendProperties(device, std::move(*properties));
        break;
      }
      case DiagnosticBlock::kSize: {
        auto properties = ParseDiagnosticData(reader, timestamp);
        if (!properties) {
          return Fail(Error::Wrap("failed to read fdu diagnostic block", properties.error()));
        }
        AppendProperties(device, std::move(*properties));
        break;
      }
      default:
        return Fail(Error::Annotate(kErrUnsupportedFduData,
                                    fmt::format("fdu frame length {}", fdu->data_length)));
    }
  }
  logging::Debug("reached end of trdp dataframe");

  DeviceStatus status;
  status.header.rolling_stock_number = rollingStockNumber_;
  status.header.time_of_generation = std::move(timestamp);
  status.devices.push_back(std::move(device));
  return status;
}

}  // namespace korvane::dhs::v2
