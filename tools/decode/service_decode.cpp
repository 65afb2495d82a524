// Every call into the service's decode and render code is in this file, so that a change of the
// service's decode path is followed here and nowhere else in the tool.
#include "tools/decode/service_decode.hpp"

#include <fmt/format.h>

#include <memory>
#include <stop_token>
#include <string>

#include "devicestatus/device_status.hpp"
#include "dhs/shared/handlers.hpp"
#include "dhs/v1/frames.hpp"
#include "dhs/v1/receive_md0c.hpp"
#include "dhs/v1/receive_pd0c.hpp"
#include "dhs/v2/trdp_receiver.hpp"

namespace korvane::tools::decode {

namespace {

Outcome FirstGeneration(Bytes datagram, std::string_view rolling_stock_number,
                        const WallClock& clock) {
  // The distributor's choice: the size alone tells MD0C from PD0C, every other size is dropped.
  Outcome outcome;
  devicestatus::DeviceStatusQueue documents(1);
  std::stop_source stop;
  std::shared_ptr<dhs::FrameHandler> handler;
  if (datagram.size() == dhs::v1::kPD0CMessageSize) {
    outcome.datagram = "pd0c";
    handler =
        dhs::v1::NewReceivePD0CHandler(documents, rolling_stock_number, stop.get_token(), clock);
  } else if (datagram.size() == dhs::v1::kDiagMessageSize) {
    outcome.datagram = "md0c";
    handler =
        dhs::v1::NewReceiveMD0CHandler(documents, rolling_stock_number, stop.get_token(), clock);
  } else {
    outcome.datagram = "unknown";
    outcome.error = fmt::format("Dropping message with invalid size {}", datagram.size());
    return outcome;
  }
  if (const Status handled = handler->Handle(datagram); !handled) {
    outcome.error = handled.error().Text();
    return outcome;
  }
  auto document = documents.Pop(stop.get_token());
  if (!document) {
    outcome.error = "no document";
    return outcome;
  }
  outcome.ok = true;
  outcome.document = devicestatus::ToJSON(*document);
  return outcome;
}

Outcome SecondGeneration(Bytes datagram, std::string_view rolling_stock_number,
                         const WallClock& clock) {
  Outcome outcome;
  outcome.datagram = "dhs_trdp";
  DatagramQueue unused_incoming(1);
  devicestatus::DeviceStatusQueue unused_outgoing(1);
  const auto receiver = dhs::v2::NewTRDPReceiver(unused_incoming, unused_outgoing,
                                                 std::string(rolling_stock_number), clock);
  auto document = receiver->HandleMessage(datagram);
  if (!document) {
    outcome.error = document.error().Text();
    return outcome;
  }
  outcome.ok = true;
  outcome.document = devicestatus::ToJSON(*document);
  return outcome;
}

}  // namespace

Outcome DecodeAsService(Generation generation, Bytes datagram,
                        std::string_view rolling_stock_number,
                        std::chrono::system_clock::time_point handled_at) {
  const WallClock clock = [handled_at] { return handled_at; };
  return generation == Generation::kFirst ? FirstGeneration(datagram, rolling_stock_number, clock)
                                          : SecondGeneration(datagram, rolling_stock_number, clock);
}

}  // namespace korvane::tools::decode
