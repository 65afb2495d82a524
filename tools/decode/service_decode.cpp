// Every call into the service's decode and render code is in this file, through the generation's
// own row (dhs/generations.hpp), so that a change of the service's decode path, or a new
// generation, is followed here without a change.
#include "tools/decode/service_decode.hpp"

#include <string>
#include <utility>

namespace korvane::tools::decode {

Outcome DecodeAsService(const dhs::Generation& generation, Bytes datagram,
                        std::string_view rolling_stock_number,
                        std::chrono::system_clock::time_point handled_at) {
  auto decoded = generation.decode(datagram, rolling_stock_number, handled_at);
  Outcome outcome;
  outcome.datagram = std::string(decoded.datagram);
  if (!decoded.document) {
    outcome.error = decoded.document.error().Text();
    return outcome;
  }
  outcome.ok = true;
  outcome.document = std::move(*decoded.document);
  return outcome;
}

}  // namespace korvane::tools::decode
