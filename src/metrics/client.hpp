#pragma once

// The instrumented HTTP client: sends through an http::Client of the caller and counts every
// request in both metrics back-ends (chain-monitoring rate <prefix>_HTTP, Prometheus
// http_send_count and http_send_time_seconds). A request that gets no response is counted with
// status "418". The duration runs from just before sending until the response's headers have
// arrived (or the send failed); reading the body is not part of it. Labels carry the URL's
// path and host with every password hidden.
//
//   auto http = http::Client::Create(std::chrono::seconds(1));
//   metrics::Client client = metrics::NewClient(kPrefixToKavu, **http);
//   // one request sent again and again (the status sender's PUT): everything looked up once
//   if (auto st = client.Prepare("PUT", endpoint, headers); !st) return;  // not a URL
//   Result<http::ClientResponse> res = client.Send(json, &trace_hooks);
//   // any request:
//   res = client.Do(request);   // exactly what http::Client::Do gave
// Thread-safety: as the http::Client it wraps; one Client belongs to one worker.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chainmonitoring/prefix.hpp"
#include "common/error.hpp"
#include "http/client.hpp"

namespace korvane::metrics {

class Client {
 public:
  // `client` is the caller's and must outlive this Client; the caller also sets its time-out.
  Client(chainmonitoring::Prefix zrt_prefix, http::Client& client) noexcept;
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Sends `request`, records it (also when the send failed) and returns the underlying result.
  Result<http::ClientResponse> Do(const http::ClientRequest& request) noexcept;

  // http::Client::Prepare on the underlying client, and the labels of its sends, once.
  Status Prepare(std::string method, std::string_view url, const http::Headers& headers);
  // http::Client::Send, recorded as Do records: per send only the increments remain.
  Result<http::ClientResponse> Send(std::string_view body,
                                    http::ClientTrace* trace = nullptr) noexcept;

  http::Client& Underlying() const noexcept { return *client_; }
  chainmonitoring::Prefix Prefix() const noexcept { return zrt_prefix_; }

 private:
  struct StatusSeries;  // the series of one status code of the prepared request
  void RecordPrepared(int status, std::chrono::steady_clock::time_point start,
                      std::chrono::steady_clock::time_point end) noexcept;

  chainmonitoring::Prefix zrt_prefix_;
  http::Client* client_;
  std::string path_label_;  // of the prepared request, redacted
  std::string host_label_;
  std::string method_;
  std::vector<StatusSeries> series_;
};

inline Client NewClient(chainmonitoring::Prefix zrt_prefix, http::Client& client) noexcept {
  return Client(zrt_prefix, client);
}

}  // namespace korvane::metrics
