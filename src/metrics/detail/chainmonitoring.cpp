/*
 * Names chain-monitoring rates after UDP and HTTP events and increments them. Each event becomes a
 * title, made from the prefix and the device or "HTTP", and a subtitle joined with underscores;
 * the store is then asked for the rate of that pair. UDPRate and HTTPSendRate hand the rate out
 * for callers that keep it, while the Record methods increment it at once.
 */
#include "metrics/detail/chainmonitoring.hpp"

#include <fmt/format.h>

#include <iterator>

#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/names.hpp"

namespace korvane::metrics::detail {

namespace {

void Increment(std::string_view title, std::string_view subtitle) {
  // The store refuses (and logs) names that break its rule; such an event is not counted.
  if (auto rate = chainmonitoring::Rate(title, subtitle)) rate->Increment();
}

}  // namespace

void ChainmonitoringMetrics::RecordUDP(chainmonitoring::Prefix prefix, std::string_view dir,
                                       std::string_view device, std::string_view frame_name,
                                       std::string_view result) const {
  fmt::memory_buffer subtitle;  // on the stack: counting a datagram should not allocate
  // Must stay the same format as in UDPRate, or a kept rate and a recorded event would count under
  // different names. Example: "MD0C_PD0C", "rx", "success" gives "MD0C_PD0C_rx_success".
  fmt::format_to(std::back_inserter(subtitle), "{}_{}_{}", frame_name, dir, result);
  Increment(chainmonitoring::GetName(prefix, device),
            std::string_view(subtitle.data(), subtitle.size()));
}

void ChainmonitoringMetrics::RecordHTTPSendRequest(chainmonitoring::Prefix prefix,
                                                   std::string_view path, std::string_view method,
                                                   std::string_view status_code) const {
  if (auto rate = HTTPSendRate(prefix, path, method, status_code)) rate->Increment();
}

std::shared_ptr<chainmonitoring::RateMetric> ChainmonitoringMetrics::UDPRate(
    chainmonitoring::Prefix prefix, std::string_view dir, std::string_view device,
    std::string_view frame_name, std::string_view result) {
  fmt::memory_buffer subtitle;
  fmt::format_to(std::back_inserter(subtitle), "{}_{}_{}", frame_name, dir, result);
  return chainmonitoring::Rate(chainmonitoring::GetName(prefix, device),
                               std::string_view(subtitle.data(), subtitle.size()));
}

std::shared_ptr<chainmonitoring::RateMetric> ChainmonitoringMetrics::HTTPSendRate(
    chainmonitoring::Prefix prefix, std::string_view path, std::string_view method,
    std::string_view status_code) {
  if (path.empty()) return nullptr;
  const auto first = path.find_first_not_of('/');
  // Strips slashes at both ends: in "/api/v1/" first is 1 and the last other character is at 6, so
  // substr(1, 6) gives "api/v1". A path of slashes alone has no such character, and substr would
  // throw on npos, hence the separate empty result.
  const std::string_view trimmed = first == std::string_view::npos
                                       ? std::string_view{}
                                       : path.substr(first, path.find_last_not_of('/') - first + 1);
  const std::string sanitised = chainmonitoring::ReplaceInvalidCharacters(trimmed, "_");
  fmt::memory_buffer subtitle;
  // Only the path has been sanitised; method and status code go in as given.
  fmt::format_to(std::back_inserter(subtitle), "{}_{}_{}", sanitised, method, status_code);
  return chainmonitoring::Rate(chainmonitoring::GetName(prefix, "HTTP"),
                               std::string_view(subtitle.data(), subtitle.size()));
}

}  // namespace korvane::metrics::detail
