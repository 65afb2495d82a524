#include "dhs/shared/traffic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "chainmonitoring/chainmonitoring.hpp"
#include "logging/log.hpp"

namespace korvane::dhs {
namespace {

std::string_view ReadableDirection(std::string_view direction) {
  if (direction == "rx") return "received";
  if (direction == "tx") return "sent";
  return {};
}

}  // namespace

const metrics::CounterVec& DatagramTotal() {
  static const metrics::CounterVec kVec = [] {
    auto created = metrics::CounterVec::New("datagram_total", "The total number of UDP datagrams.",
                                            {"device", "datagram", "direction", "result"});
    if (!created) logging::WithError(created.error()).Fatal("cannot register datagram_total");
    return *created;
  }();
  return kVec;
}

void RecordRate(chainmonitoring::Prefix prefix, std::string_view direction,
                std::string_view datagram, std::string_view result) {
  const std::string_view word = ReadableDirection(direction);
  // Built on the stack: this runs for every datagram and must not allocate.
  std::array<char, 128> buffer;
  auto* end = datagram.empty()
                  ? buffer.data()
                  : fmt::format_to_n(buffer.data(), buffer.size(), "{}_", datagram).out;
  end = fmt::format_to_n(end, buffer.data() + buffer.size() - end, "{}_{}", word, result).out;
  const std::string_view subtitle(buffer.data(),
                                  std::min<std::size_t>(end - buffer.data(), buffer.size()));

  const std::string_view prefix_text = chainmonitoring::String(prefix);
  std::array<char, 32> title_buffer;
  auto* title_end =
      fmt::format_to_n(title_buffer.data(), title_buffer.size(), "{}_DHS", prefix_text).out;
  const std::string_view title(title_buffer.data(), title_end - title_buffer.data());

  if (auto rate = chainmonitoring::Rate(title, subtitle)) rate->Increment();

  DatagramTotal().Inc(
      {"DHS", datagram.empty() ? std::string_view("unknown") : datagram, direction, result});
}

}  // namespace korvane::dhs
