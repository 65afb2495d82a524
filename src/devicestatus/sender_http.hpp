#pragma once

// The HTTP status sender: the one worker that empties the device-status queue, putting each
// document as compact JSON to the configured endpoint. Delivery is best effort: every document is
// tried once, within the request time-out, and dropped when it fails.
//
//   sender.Start(stop, wg, [&](std::stop_token token) {  // a WorkerThread
//     devicestatus::SenderHTTP(token, config.out_endpoint, queue);
//   });
//
// Each send is timed by a chain-monitoring trace (histograms ToKAVU_Korvane_2xx/4xx/5xx) and
// counted by the instrumented metrics client (prefix ToKAVU). One connection is kept alive
// between sends. A shutdown does not abort a send in flight; the worker stops at its next wait,
// logging "Shutting down sender", and documents still queued are not sent. The endpoint is
// shown in log lines with its password replaced by "xxxxx".
// Thread-safety: an HTTPStatusSender belongs to one worker thread.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "chainmonitoring/http_trace.hpp"
#include "common/error.hpp"
#include "common/wait_group.hpp"
#include "common/worker_thread.hpp"
#include "devicestatus/device_status.hpp"
#include "devicestatus/output.hpp"
#include "http/client.hpp"
#include "http/tls.hpp"
#include "metrics/client.hpp"

namespace korvane::logging {
class Throttle;
}

namespace korvane::devicestatus {

struct SenderOptions {
  // Limit of one request, from its start until the response has arrived.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(1)};
  // CA file, client certificate and verification for an https endpoint.
  http::TLSOptions tls{};
};

// What became of one send.
struct SendOutcome {
  enum class Kind {
    kAnswered,    // a response arrived, with `status`
    kNoResponse,  // refused, unreachable or timed out
    kNotSent,     // no request can be made for the endpoint
  };
  Kind kind = Kind::kNotSent;
  int status = 0;
};

class HTTPStatusSender {
 public:
  // Fails only when no HTTP client can be made; an endpoint that is not a valid URL is reported
  // at every send instead.
  static Result<std::unique_ptr<HTTPStatusSender>> Create(std::string endpoint,
                                                          SenderOptions options = {});

  ~HTTPStatusSender();
  HTTPStatusSender(const HTTPStatusSender&) = delete;
  HTTPStatusSender& operator=(const HTTPStatusSender&) = delete;

  // Sends documents from `queue` until stop is requested. Each document's JSON is swapped into
  // the request body and the spent body goes back to the queue, so no document is copied.
  void Run(std::stop_token stop, DeviceStatusQueue& queue);

  // Sends and logs one document already rendered as JSON; never throws.
  void Send(std::string_view json) noexcept;
  // The same for a caller that needs the outcome (a retrying caller): `json` is swapped into
  // the request body and back, not copied. Logs and counts as every send does.
  SendOutcome SendJSON(std::string& json) noexcept;

  // Failed sends since the last response, at most 6: logging (0-4), last warning (5), silent (6).
  int ErrorCounter() const noexcept { return error_counter_; }

 private:
  HTTPStatusSender(std::string endpoint, std::unique_ptr<http::Client> http);
  void Failed(const Error& err);
  Error Redact(const Error& err) const;
  // Sends body_, which holds the document.
  SendOutcome SendBody() noexcept;

  static constexpr int kLoggedFailures = 5;

  const std::string endpoint_;
  const std::string redacted_endpoint_;
  std::optional<Error> request_error_;  // the endpoint cannot make a request at all
  std::string path_;
  std::string title_;
  // One trace for every request, restarted before each.
  Result<std::unique_ptr<chainmonitoring::HTTPClientTrace>> trace_;
  std::unique_ptr<http::Client> http_;
  metrics::Client client_;
  std::string body_;  // reused, so its buffer is too
  int error_counter_ = 0;
  // "Receiver didn't accept our message": the first few, then a summary with the count per
  // minute, since an endpoint that refuses does so for every document.
  std::unique_ptr<logging::Throttle> not_accepted_log_;
  // "Failed to create HTTP PUT request": an endpoint that cannot make a request fails so for
  // every document.
  std::unique_ptr<logging::Throttle> request_error_log_;
};

// The worker: sends documents from `queue` to `endpoint` until stop is requested. Run on the
// caller's WorkerThread, which counts it on the wait group.
void SenderHTTP(std::stop_token stop, std::string endpoint, DeviceStatusQueue& queue,
                SenderOptions options = {});

// The plain output: a device-status queue of kDeviceStatusQueueCapacity documents, which
// Deliver waits on while it is full, and the one worker that empties it to `endpoint`
// (SenderHTTP, on a thread named "status-sender"). Destroying it stops and joins the worker;
// documents still queued are not sent.
class HTTPOutput final : public DocumentOutput {
 public:
  HTTPOutput(std::string endpoint, SenderOptions options)
      : endpoint_(std::move(endpoint)), options_(std::move(options)) {}

  HandOff Deliver(std::string& doc, const std::stop_token& stop) override {
    return queue_.Deliver(doc, stop);
  }
  void Start(std::stop_token stop, WaitGroup& wg) override;

 private:
  const std::string endpoint_;
  const SenderOptions options_;
  DeviceStatusQueue queue_{kDeviceStatusQueueCapacity};
  WorkerThread sender_;  // last: stopped and joined before the queue goes
};

}  // namespace korvane::devicestatus
