#pragma once

// The instrumented HTTP client: sends through an HttpClient of the caller and counts every
// request in both metrics back-ends (chain-monitoring rate <prefix>_HTTP, Prometheus
// http_send_count and http_send_time_seconds). A request that gets no response is counted with
// status "418".
//
//   auto http = metrics::HttpClient::Create(std::chrono::seconds(1));
//   metrics::Client client = metrics::NewClient(PrefixToKavu, **http);
//   Result<metrics::HttpResponse> res = client.Do(request);   // exactly what HttpClient::Do gave
// Thread-safety: as the HttpClient it wraps; one Client belongs to one worker.

#include "chainmonitoring/prefix.hpp"
#include "common/error.hpp"
#include "metrics/http_client.hpp"

namespace korvane::metrics {

class Client {
 public:
  // `client` is the caller's and must outlive this Client; the caller also sets its time-out.
  Client(chainmonitoring::Prefix zrt_prefix, HttpClient& client) noexcept
      : zrtPrefix_(zrt_prefix), client_(&client) {}

  // Sends `request`, records it (also when the send failed) and returns the underlying result.
  Result<HttpResponse> Do(const HttpRequest& request) noexcept;

  HttpClient& Underlying() const noexcept { return *client_; }
  chainmonitoring::Prefix Prefix() const noexcept { return zrtPrefix_; }

 private:
  chainmonitoring::Prefix zrtPrefix_;
  HttpClient* client_;
};

inline Client NewClient(chainmonitoring::Prefix zrt_prefix, HttpClient& client) noexcept {
  return Client(zrt_prefix, client);
}

}  // namespace korvane::metrics
