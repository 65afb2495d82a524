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

const Error errUnsupportedFDUData("unsupported FDU data");
const Error errParseTRDPHeader("failed to parse trdp header");

WallClock systemWallClock() {
  return [] { return std::chrono::system_clock::now(); };
}

namespace {

// A GPS block gives no property, and an untouched list stays absent (null in the document).
void appendProperties(Device& device, std::vector<DeviceProperty>&& properties) {
  if (properties.empty()) return;
  if (!device.Properties) {
    device.Properties = std::move(properties);
    return;
  }
  device.Properties->insert(device.Properties->end(), std::make_move_iterator(properties.begin()),
                            std::make_move_iterator(properties.end()));
}

}  // namespace

TRDPReceiver::TRDPReceiver(DatagramQueue& incoming, devicestatus::DeviceStatusQueue& outgoing,
                           std::string rollingStockNumber, WallClock clock)
    : incoming_(incoming),
      outgoing_(outgoing),
      rollingStockNumber_(std::move(rollingStockNumber)),
      clock_(std::move(clock)) {}

std::unique_ptr<TRDPReceiver> NewTRDPReceiver(DatagramQueue& incoming,
                                              devicestatus::DeviceStatusQueue& outgoing,
                                              std::string rollingStockNumber, WallClock clock) {
  return std::make_unique<TRDPReceiver>(incoming, outgoing, std::move(rollingStockNumber),
                                        std::move(clock));
}

void TRDPReceiver::Start(std::stop_token stop, WaitGroup& wg) {
  wg.go([this, stop] { run(stop); });
}

void TRDPReceiver::run(std::stop_token stop) {
  while (auto datagram = incoming_.pop(stop)) {
    auto status = handleMessage(*datagram);
    if (!status) {
      if (status.error().is(errUnsupportedFDUData)) {
        // Checked first: building the entry's error field would allocate even when debug is off.
        if (logging::enabled(logging::Level::debug)) {
          logging::with_error(status.error()).debug("ignoring unsupported fdu frame");
        }
      } else {
        logging::with_error(status.error()).error("failed to handle trdp dhs dataframe");
      }
      continue;
    }
    // Waits while the device-status queue is full; gives up when the service shuts down.
    if (!outgoing_.push(std::move(*status), stop)) break;
  }
  logging::info("trdp receiver shutdown");
}

Result<DeviceStatus> TRDPReceiver::handleMessage(Bytes datagram) const {
  Result<DeviceStatus> result = decode(datagram);
  recordRate(chainmonitoring::PrefixFromRS, "rx", "dhs_trdp", result ? "ok" : "nok");
  return result;
}

Result<DeviceStatus> TRDPReceiver::decode(Bytes datagram) const {
  std::string timestamp = devicestatus::ToStatusTimestamp(clock_());
  ByteReader reader(datagram);

  auto header = readTRDPMessageHeader(reader);
  if (!header) {
    logging::with_error(header.error()).error("failed to decode trdp message header record");
    return fail(errParseTRDPHeader);
  }
  // The header's own length is reported, not the real one; it bounds nothing.
  logging::debug("dhs trdp data frame of size '{}' received", header->DatasetLength);

  Device device{"DHS", true, std::nullopt};
  while (reader.remaining() > 0) {
    auto fdu = readFDUHeader(reader);
    if (!fdu) {
      logging::with_error(fdu.error()).error("failed to read fdu header");
      return fail(fdu.error());
    }
    logging::debug("received fduHeader: {}", *fdu);

    switch (fdu->DataLength) {
      case GPSBlock::kSize: {
        auto properties = parseGPSData(reader, timestamp);
        if (!properties) {
          return fail(Error::wrap("failed to read fdu gps block: %w", properties.error()));
        }
        appendProperties(device, std::move(*properties));
        break;
      }
      case DiagnosticBlock::kSize: {
        auto properties = parseDiagnosticData(reader, timestamp);
        if (!properties) {
          return fail(Error::wrap("failed to read fdu diagnostic block: %w", properties.error()));
        }
        appendProperties(device, std::move(*properties));
        break;
      }
      default:
        return fail(Error::wrap(fmt::format("%w: fdu frame length {}", fdu->DataLength),
                                errUnsupportedFDUData));
    }
  }
  logging::debug("reached end of trdp dataframe");

  DeviceStatus status;
  status.Header.RollingStockNumber = rollingStockNumber_;
  status.Header.TimeOfGeneration = std::move(timestamp);
  status.Devices.push_back(std::move(device));
  return status;
}

}  // namespace korvane::dhs::v2
