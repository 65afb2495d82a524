// The chain-monitoring back-end: every event becomes the increment of one rate.

#include "chainmonitoring/chainmonitoring.hpp"

#include <fmt/format.h>

#include <iterator>

#include "chainmonitoring/names.hpp"
#include "metrics/detail/facade.hpp"

namespace korvane::metrics::detail {

namespace {

void increment(std::string_view title, std::string_view subtitle) {
  // The store refuses (and logs) names that break its rule; such an event is not counted.
  if (auto rate = chainmonitoring::Rate(title, subtitle)) rate->Increment();
}

}  // namespace

void ChainmonitoringMetrics::recordUDP(chainmonitoring::Prefix prefix, std::string_view dir,
                                       std::string_view device, std::string_view frameName,
                                       std::string_view result) const {
  fmt::memory_buffer subtitle;  // on the stack: counting a datagram should not allocate
  fmt::format_to(std::back_inserter(subtitle), "{}_{}_{}", frameName, dir, result);
  increment(chainmonitoring::GetName(prefix, device),
            std::string_view(subtitle.data(), subtitle.size()));
}

void ChainmonitoringMetrics::recordHTTPSendRequest(chainmonitoring::Prefix prefix,
                                                   std::string_view path, std::string_view method,
                                                   std::string_view statusCode) const {
  const auto first = path.find_first_not_of('/');
  const std::string_view trimmed = first == std::string_view::npos
                                       ? std::string_view{}
                                       : path.substr(first, path.find_last_not_of('/') - first + 1);
  const std::string sanitised = chainmonitoring::ReplaceInvalidCharacters(trimmed, "_");
  fmt::memory_buffer subtitle;
  fmt::format_to(std::back_inserter(subtitle), "{}_{}_{}", sanitised, method, statusCode);
  increment(chainmonitoring::GetName(prefix, "HTTP"),
            std::string_view(subtitle.data(), subtitle.size()));
}

}  // namespace korvane::metrics::detail
