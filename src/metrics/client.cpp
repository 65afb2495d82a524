/*
 * Sends HTTP requests through the wrapped client and counts each outcome with its duration. Do
 * works out the labels anew for each request. Prepare stores them once, so that Send can reach its
 * metrics through series_, a cache with one entry per status. Errors while counting are swallowed,
 * and the caller still gets the result of the send.
 */
#include "metrics/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "metrics/detail/facade.hpp"

namespace korvane::metrics {

namespace {

constexpr int kNoResponse = 418;  // the status under which a send without response is counted

// A failed send, or a response whose answered_at was left at its default, ends at the current time
// instead.
std::chrono::steady_clock::time_point EndOf(const Result<http::ClientResponse>& result) {
  if (result && result->answered_at != std::chrono::steady_clock::time_point{}) {
    return result->answered_at;
  }
  return std::chrono::steady_clock::now();
}

}  // namespace

// Metric handles already looked up for one status of the prepared request; a handle stays null
// when its back-end is disabled.
struct Client::StatusSeries {
  int status = 0;
  const detail::State* state = nullptr;  // the configuration the series below belong to
  std::shared_ptr<chainmonitoring::RateMetric> rate;
  detail::HTTPSendSeries prom;
};

Client::Client(chainmonitoring::Prefix zrt_prefix, http::Client& client) noexcept
    : zrt_prefix_(zrt_prefix), client_(&client) {}
// Defaulted here because series_ holds StatusSeries, which is complete only from this point on.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<http::ClientResponse> Client::Do(const http::ClientRequest& request) noexcept {
  const auto start = std::chrono::steady_clock::now();
  const std::string_view method =
      request.method.empty() ? std::string_view("GET") : std::string_view(request.method);
  auto url = http::ParseURL(request.url);
  // The URL parsed for the labels is passed on to the client. One that does not parse is still
  // sent, so the caller gets the client's own result.
  Result<http::ClientResponse> result = url ? client_->Do(request, *url) : client_->Do(request);
  // Taken before the labels are built, which keeps that work out of the measured duration.
  const auto end = EndOf(result);
  const int status = result ? result->status : kNoResponse;
  try {
    // Labels never show a password; a text that is no URL is counted without path and host.
    const std::string path = url ? url->Redact(url->Path()) : std::string();
    const std::string host = url ? url->Redact(url->Host()) : std::string();
    detail::MetricsInstance().RecordHTTPSendRequest(zrt_prefix_, path, host, method,
                                                    std::to_string(status), start, end);
  } catch (...) {  // out of memory: the send is not counted, its result still returned
  }
  return result;
}

Status Client::Prepare(std::string method, std::string_view url, const http::Headers& headers) {
  if (method.empty()) method = "GET";
  if (auto st = client_->Prepare(method, url, headers); !st) return st;
  const http::URL& prepared = *client_->PreparedURL();
  path_label_ = prepared.Redact(prepared.Path());
  host_label_ = prepared.Redact(prepared.Host());
  method_ = std::move(method);
  // Cached handles carry the labels of the previous request, so keeping them would count new sends
  // under the old path, host or method.
  series_.clear();
  return {};
}

Result<http::ClientResponse> Client::Send(std::string_view body,
                                          http::ClientTrace* trace) noexcept {
  const auto start = std::chrono::steady_clock::now();
  Result<http::ClientResponse> result = client_->Send(body, trace);
  RecordPrepared(result ? result->status : kNoResponse, start, EndOf(result));
  return result;
}

// Changes series_ without a lock, so sends on one Client must not overlap.
void Client::RecordPrepared(int status, std::chrono::steady_clock::time_point start,
                            std::chrono::steady_clock::time_point end) noexcept {
  const detail::State* s = detail::MetricsInstance().Current();
  if (s == nullptr || client_->PreparedURL() == nullptr) return;
  try {
    auto it = std::find_if(series_.begin(), series_.end(),
                           [&](const StatusSeries& e) { return e.status == status; });
    if (it == series_.end()) {
      series_.emplace_back();
      series_.back().status = status;
      // Adding an element can invalidate the iterator, so it is taken again.
      it = series_.end() - 1;
    }
    // A new entry has a null state and so always differs from s. The first 200 therefore looks its
    // handles up, the second goes straight to the increments, and a changed configuration causes a
    // new lookup.
    if (it->state != s) {
      const std::string code = std::to_string(status);
      *it = StatusSeries{};
      it->status = status;
      it->state = s;
      if (s->cm.enabled) {
        it->rate =
            detail::ChainmonitoringMetrics::HTTPSendRate(zrt_prefix_, path_label_, method_, code);
      }
      if (s->prom.enabled) it->prom = s->prom.HTTPSend(path_label_, host_label_, method_, code);
    }
    if (it->rate) it->rate->Increment();
    if (it->prom.count) it->prom.count->Increment();
    if (it->prom.duration) {
      // Observed in seconds as a fraction: 250 ms is recorded as 0.25.
      it->prom.duration->Observe(std::chrono::duration<double>(end - start).count());
    }
  } catch (...) {  // out of memory: this send is not counted
  }
}

}  // namespace korvane::metrics
