// The first-generation datagram path under libFuzzer: every input is one datagram as the CoCe
// relays it, fed to the MD0C and PD0C handlers and to the size dispatch, up to the JSON the
// status sender puts on the wire.
//
// Checks, for any bytes: no crash and no read past the datagram; a datagram shorter than a record
// fails with "failed to parse message" and queues nothing; otherwise the document written
// straight into JSON is byte for byte the DeviceStatus record's JSON, and is valid UTF-8 without
// raw control characters; the size dispatch accepts exactly 69 and 94 bytes.
//
//   fuzz/dhs_v1_fuzzer fuzz/corpus/dhs_v1 -runs=100000
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "devicestatus/device_status.hpp"
#include "dhs/v1/frames.hpp"
#include "dhs/v1/receive_frame.hpp"
#include "dhs/v1/receive_md0c.hpp"
#include "dhs/v1/receive_pd0c.hpp"
#include "dhs/v1/testing.hpp"
#include "document_checks.hpp"
#include "logging/config.hpp"

namespace {

using korvane::fuzz::Require;
using korvane::fuzz::ValidDocument;
namespace v1 = korvane::dhs::v1;
namespace dst = korvane::devicestatus;

// Characters a rolling-stock number should never contain, so that its escaping is fuzzed too.
constexpr std::string_view kRollingStockNumber = "94-85 <&>\"\\\xff";
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1746789061)};

struct Link {
  dst::DeviceStatusQueue queue{1};
  std::unique_ptr<v1::ReceiveFrameHandler> md0c;
  std::unique_ptr<v1::ReceiveFrameHandler> pd0c;
  std::string document;
  const std::string timestamp = dst::ToStatusTimestamp(kNow);

  Link() {
    korvane::logging::Config quiet;
    quiet.disable_stdout = true;
    korvane::logging::InitLogger(quiet);
    const korvane::WallClock clock = [] { return kNow; };
    md0c = v1::NewReceiveMD0CHandler(queue, kRollingStockNumber, std::stop_token{}, clock);
    pd0c = v1::NewReceivePD0CHandler(queue, kRollingStockNumber, std::stop_token{}, clock);
  }

  // The handler's document for the datagram, checked against the record's.
  template <typename Decode, typename Parse>
  void Check(v1::ReceiveFrameHandler& handler, std::size_t record_size, korvane::Bytes datagram,
             Decode decode, Parse parse) {
    const korvane::Status handled = handler.Handle(datagram);
    if (datagram.size() < record_size) {
      Require(!handled && handled.error().Is(v1::kErrParseMessage));
      Require(queue.size() == 0);
      return;
    }
    Require(handled.has_value());
    Require(queue.PopSwap(document, std::stop_token{}));
    const auto record = parse(*decode(datagram), kRollingStockNumber, timestamp);
    Require(document == dst::ToJSON(record));
    Require(ValidDocument(document));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Link link;
  const korvane::Bytes datagram(data, size);
  link.Check(
      *link.md0c, v1::kMD0CMessageSize, datagram,
      [](korvane::Bytes d) { return v1::DecodeMD0CMessage(d); },
      [](const v1::MD0CMessage& m, std::string_view rsn, const std::string& ts) {
        return v1::ParseMD0CMessageToDeviceStatus(m, rsn, ts);
      });
  link.Check(
      *link.pd0c, v1::kPD0CMessageSize, datagram,
      [](korvane::Bytes d) { return v1::DecodePD0CMessage(d); },
      [](const v1::PD0CMessage& m, std::string_view rsn, const std::string& ts) {
        return v1::ParsePD0CMessageToDeviceStatus(m, rsn, ts);
      });

  const auto json = v1::DatagramToJSON(datagram, kRollingStockNumber, kNow);
  Require(json.has_value() == (size == v1::kPD0CMessageSize || size == v1::kMD0CMessageSize));
  if (json) Require(ValidDocument(*json));
  return 0;
}
