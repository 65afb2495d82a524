// Every call into the service's decode and render code is in this file, so that a change of the
// service's decode path is followed here and nowhere else in the tool.
#include "tools/decode/service_decode.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "common/error.hpp"
#include "dhs/v1/receive_frame.hpp"
#include "dhs/v2/trdp_receiver.hpp"

namespace korvane::tools::decode {

namespace {

// The outcome with the document the link rendered, or the error it would log instead.
Outcome Rendered(Outcome outcome, Result<std::string> document) {
  if (!document) {
    outcome.error = document.error().Text();
    return outcome;
  }
  outcome.ok = true;
  outcome.document = std::move(*document);
  return outcome;
}

Outcome FirstGeneration(Bytes datagram, std::string_view rolling_stock_number,
                        std::chrono::system_clock::time_point handled_at) {
  // The link's choice: the size alone tells MD0C from PD0C, every other size is dropped.
  Outcome outcome;
  const dhs::v1::FrameKind* kind = dhs::v1::FrameKindOfSize(datagram.size());
  if (kind == nullptr) {
    outcome.datagram = "unknown";
    outcome.error = fmt::format("Dropping message with invalid size {}", datagram.size());
    return outcome;
  }
  outcome.datagram = std::string(kind->datagram);
  return Rendered(std::move(outcome),
                  dhs::v1::DatagramToJSON(datagram, rolling_stock_number, handled_at));
}

Outcome SecondGeneration(Bytes datagram, std::string_view rolling_stock_number,
                         std::chrono::system_clock::time_point handled_at) {
  Outcome outcome;
  outcome.datagram = "dhs_trdp";
  return Rendered(std::move(outcome),
                  dhs::v2::DatagramToJSON(datagram, rolling_stock_number, handled_at));
}

}  // namespace

Outcome DecodeAsService(Generation generation, Bytes datagram,
                        std::string_view rolling_stock_number,
                        std::chrono::system_clock::time_point handled_at) {
  return generation == Generation::kFirst
             ? FirstGeneration(datagram, rolling_stock_number, handled_at)
             : SecondGeneration(datagram, rolling_stock_number, handled_at);
}

}  // namespace korvane::tools::decode
