#pragma once

// The walk over one TRDP datagram that both the receiver's documents and the record reference
// (dhs/v2/testing.hpp) are made by, and its count.
// Thread-safety: stateless; the walk logs through the process-wide logger, and through the
// caller's throttles when it gives them (used by one thread at a time, as the caller's).

#include <fmt/format.h>

#include <utility>

#include "chainmonitoring/prefix.hpp"
#include "common/error.hpp"
#include "dhs/shared/handlers.hpp"
#include "dhs/shared/traffic.hpp"
#include "dhs/v2/byte_reader.hpp"
#include "dhs/v2/fdu_blocks.hpp"
#include "dhs/v2/records.hpp"
#include "dhs/v2/trdp_receiver.hpp"
#include "logging/log.hpp"
#include "logging/throttle.hpp"

namespace korvane::dhs::v2::detail {

// The throttles that limit the walk's error lines; a line without one is written at once.
struct WalkLogs {
  logging::Throttle* header = nullptr;
  logging::Throttle* fdu_header = nullptr;
};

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
// `on_diagnostic`; the error that drops the datagram. The throttles in `logs`, when given, limit
// the error lines a flood of bad datagrams would repeat.
template <typename OnDiagnostic>
Status WalkTRDPDatagram(Bytes datagram, OnDiagnostic&& on_diagnostic, WalkLogs logs = {}) {
  ByteReader reader(datagram);
  auto header = ReadTRDPMessageHeader(reader);
  if (!header) {
    LogThrough(logs.header, [&] {
      logging::WithError(header.error()).Error("failed to decode trdp message header record");
    });
    return Fail(kErrParseTRDPHeader);
  }
  // The header's own length is reported, not the real one; it bounds nothing.
  logging::Debug("dhs trdp data frame of size '{}' received", header->dataset_length);

  while (reader.Remaining() > 0) {
    auto fdu = ReadFDUHeader(reader);
    if (!fdu) {
      LogThrough(logs.fdu_header,
                 [&] { logging::WithError(fdu.error()).Error("failed to read fdu header"); });
      return Fail(fdu.error());
    }
    logging::Debug("received fduHeader: {}", *fdu);

    switch (fdu->data_length) {
      case GPSBlock::kSize: {
        // A GPS block gives no property.
        if (auto block = ReadGPSData(reader); !block) {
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
        return Fail(Error::Annotate(kErrUnsupportedFDUData,
                                    fmt::format("fdu frame length {}", fdu->data_length)));
    }
  }
  logging::Debug("reached end of trdp dataframe");
  return {};
}

inline void CountTRDPDatagram(bool ok) {
  RecordRate(chainmonitoring::kPrefixFromRS, "rx", "dhs_trdp", ok ? "ok" : "nok");
}

}  // namespace korvane::dhs::v2::detail
