// The second-generation datagram path under libFuzzer: every input is one TRDP datagram, walked
// by the TRDP receiver frame by frame up to the JSON the status sender puts on the wire.
//
// Checks, for any bytes: no crash, no read past the datagram and no walk that does not end;
// the document written straight into JSON and the DeviceStatus record agree (the same error, or
// byte for byte the same JSON), and the JSON is valid UTF-8 without raw control characters; an
// unsupported FDU frame is told apart from a broken datagram only by its error's identity.
//
//   fuzz/trdp_fuzzer fuzz/corpus/trdp -runs=100000
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <string_view>

#include "devicestatus/device_status.hpp"
#include "dhs/v2/testing.hpp"
#include "dhs/v2/trdp_receiver.hpp"
#include "document_checks.hpp"
#include "logging/config.hpp"

namespace {

using korvane::fuzz::Require;
using korvane::fuzz::ValidDocument;
namespace v2 = korvane::dhs::v2;
namespace dst = korvane::devicestatus;

constexpr std::string_view kRollingStockNumber = "94-85-4711";
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1746789061)};

// Nothing is logged: the walk's error lines would only slow the fuzzer down.
struct QuietLogs {
  QuietLogs() {
    korvane::logging::Config quiet;
    quiet.disable_stdout = true;
    korvane::logging::InitLogger(quiet);
  }
};

struct Receiver : QuietLogs {
  dst::DeviceStatusQueue queue{1};
  v2::TRDPReceiver receiver{queue, std::string(kRollingStockNumber), std::stop_token{},
                            [] { return kNow; }};
  std::string document;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Receiver r;
  const korvane::Bytes datagram(data, size);
  const korvane::Status rendered = r.receiver.RenderMessage(datagram, r.document);
  const auto record = v2::HandleMessage(r.receiver, datagram);
  Require(rendered.has_value() == record.has_value());
  if (!record) {
    Require(rendered.error().Text() == record.error().Text());
    Require(rendered.error().Is(v2::kErrUnsupportedFDUData) ==
            record.error().Is(v2::kErrUnsupportedFDUData));
    // A datagram shorter than the TRDP header is the one failure that hides its read error.
    if (size < 40) Require(record.error().Is(v2::kErrParseTRDPHeader));
    return 0;
  }
  Require(size >= 40);
  Require(r.document == dst::ToJSON(*record));
  Require(ValidDocument(r.document));
  return 0;
}
