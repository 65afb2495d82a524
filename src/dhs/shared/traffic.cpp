/*
 * Counts each DHS datagram twice: in a chain-monitoring rate found by title and subtitle, and in
 * one process-wide Prometheus counter vector. RecordRate builds the names and looks both up on
 * each call, while a DatagramCounter does so once in its constructor and keeps the results for
 * Increment. Both go through RateName and KindLabel, so the same arguments lead to the same
 * counters either way. When there is no rate, the Prometheus counter still goes up.
 */
#include "dhs/shared/traffic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "chainmonitoring/chainmonitoring.hpp"
#include "logging/log.hpp"

namespace korvane::dhs {
namespace {

// Wording for the rate's subtitle only; the Prometheus label keeps the direction as given. Any
// other direction leaves its place in the subtitle empty.
std::string_view ReadableDirection(std::string_view direction) {
  if (direction == "rx") return "received";
  if (direction == "tx") return "sent";
  return {};
}

// Only the Prometheus label says "unknown"; the rate's subtitle leaves an empty kind out
// altogether.
std::string_view KindLabel(std::string_view datagram) {
  return datagram.empty() ? std::string_view("unknown") : datagram;
}

// Title and subtitle of a datagram's rate, formatted into buffers of the caller: this runs for
// every datagram counted through RecordRate and must not allocate.
struct RateName {
  std::array<char, 32> title_buffer;
  std::array<char, 128> subtitle_buffer;
  // Both views point into the buffers above, so they are valid only while this object lives, and a
  // copy would still point at the original's buffers.
  std::string_view title;
  std::string_view subtitle;

  RateName(chainmonitoring::Prefix prefix, std::string_view direction, std::string_view datagram,
           std::string_view result) {
    const std::string_view word = ReadableDirection(direction);
    char* begin = subtitle_buffer.data();
    char* const limit = begin + subtitle_buffer.size();
    // "pd0c", "rx", "ok" ends up as "pd0c_received_ok"; with an empty kind this part is skipped,
    // underscore included, which gives "received_ok".
    char* end =
        datagram.empty() ? begin : fmt::format_to_n(begin, limit - begin, "{}_", datagram).out;
    // Continues where the kind ended, with only the room that is left, so a subtitle over 128
    // characters is cut.
    end =
        fmt::format_to_n(end, std::max<std::ptrdiff_t>(limit - end, 0), "{}_{}", word, result).out;
    subtitle = std::string_view(begin, std::min<std::size_t>(end - begin, subtitle_buffer.size()));
    auto* title_end = fmt::format_to_n(title_buffer.data(), title_buffer.size(), "{}_DHS",
                                       chainmonitoring::String(prefix))
                          .out;
    title = std::string_view(
        title_buffer.data(),
        std::min<std::size_t>(title_end - title_buffer.data(), title_buffer.size()));
  }
};

// Registered when the process starts, not when the first datagram is counted.
[[maybe_unused]] const metrics::CounterVec& registered_at_start = DatagramTotal();

}  // namespace

const metrics::CounterVec& DatagramTotal() {
  // Built on the first call and only once, even when several threads call at the same time; later
  // calls return the same vector.
  static const metrics::CounterVec kVec = [] {
    auto created = metrics::CounterVec::New("datagram_total", "The total number of UDP datagrams.",
                                            {"device", "datagram", "direction", "result"});
    if (created) return *created;
    // The name is taken: count anyway, without being served.
    logging::WithError(created.error()).Error("cannot register datagram_total");
    return metrics::CounterVec::Unregistered("datagram_total", "The total number of UDP datagrams.",
                                             {"device", "datagram", "direction", "result"});
  }();
  return kVec;
}

void RecordRate(chainmonitoring::Prefix prefix, std::string_view direction,
                std::string_view datagram, std::string_view result) {
  const RateName name(prefix, direction, datagram, result);
  if (auto rate = chainmonitoring::Rate(name.title, name.subtitle)) rate->Increment();
  DatagramTotal().Inc({"DHS", KindLabel(datagram), direction, result});
}

DatagramCounter::DatagramCounter(chainmonitoring::Prefix prefix, std::string_view direction,
                                 std::string_view datagram, std::string_view result)
    : rate_([&] {
        const RateName name(prefix, direction, datagram, result);
        return chainmonitoring::Rate(name.title, name.subtitle);
      }()),
      total_(DatagramTotal().With({"DHS", KindLabel(datagram), direction, result})) {}

// Uses only what the constructor resolved, so names and labels play no part here.
void DatagramCounter::Increment() const noexcept {
  if (rate_) rate_->Increment();
  total_.Inc();
}

}  // namespace korvane::dhs
