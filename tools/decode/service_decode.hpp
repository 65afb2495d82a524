#pragma once

// The one place where korvane-decode calls into the service: a datagram goes through the
// service's own decoders and handlers and its document through the service's own JSON writer, so
// the tool prints exactly what the service would PUT, or the error it would log and count.
//
//   const auto& first = dhs::Generations().front();
//   auto outcome = DecodeAsService(first, bytes, "94-85-0501-001", captured_at);
//   if (outcome.ok) fmt::print("{}\n", outcome.document);
// Thread-safety: one call at a time (the service's counters are process-wide and keep counting).

#include <chrono>
#include <string>
#include <string_view>

#include "common/datagram.hpp"
#include "dhs/generations.hpp"

namespace korvane::tools::decode {

struct Outcome {
  // The datagram label it is counted under in datagram_total: md0c, pd0c, dhs_trdp or unknown.
  std::string datagram;
  // Counted "ok": the service builds a document from it; otherwise "nok".
  bool ok = false;
  // The document as the service PUTs it (compact JSON), when ok.
  std::string document;
  // What the service logs instead of a document, when not ok.
  std::string error;
};

// Handles `datagram` as the service's link of `generation` does; the document is stamped with
// `handled_at`, as the service stamps it with the time it handles the datagram.
Outcome DecodeAsService(const dhs::Generation& generation, Bytes datagram,
                        std::string_view rolling_stock_number,
                        std::chrono::system_clock::time_point handled_at);

}  // namespace korvane::tools::decode
