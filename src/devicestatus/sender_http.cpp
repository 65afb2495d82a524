/*
 * Sends each document as the body of one PUT request and turns the result into a SendOutcome, log
 * lines and counters. SenderHTTP creates the sender and runs its loop, which swaps documents from
 * the queue into body_; Send and SendJSON fill the same body_ for direct callers. All three paths
 * end in SendBody, which restarts the shared trace, sends, and updates the failure counter. Since
 * body_, the trace and the counter are reused without locking, sends must not overlap.
 */
#include "devicestatus/sender_http.hpp"

#include <exception>
#include <utility>

#include "chainmonitoring/http_trace.hpp"
#include "chainmonitoring/prefix.hpp"
#include "common/liveness.hpp"
#include "common/thread_name.hpp"
#include "devicestatus/client_trace.hpp"
#include "http/url.hpp"
#include "logging/log.hpp"
#include "logging/throttle.hpp"

namespace korvane::devicestatus {

using chainmonitoring::kPrefixToKavu;

Result<std::unique_ptr<HTTPStatusSender>> HTTPStatusSender::Create(std::string endpoint,
                                                                   SenderOptions options) {
  auto http = http::Client::Create(options.request_timeout, options.tls);
  if (!http) return Fail(http.error());
  return std::unique_ptr<HTTPStatusSender>(
      new HTTPStatusSender(std::move(endpoint), std::move(*http)));
}

// Members are initialised in declaration order, and the list relies on it: redacted_endpoint_
// reads endpoint_, trace_ reads title_, and client_ needs http_ to be in place.
HTTPStatusSender::HTTPStatusSender(std::string endpoint, std::unique_ptr<http::Client> http)
    : endpoint_(std::move(endpoint)),
      redacted_endpoint_(http::RedactURL(endpoint_)),
      title_(chainmonitoring::GetName(kPrefixToKavu, "Korvane")),
      trace_(chainmonitoring::WithClientTrace(title_)),
      http_(std::move(http)),
      client_(metrics::NewClient(kPrefixToKavu, *http_)),
      not_accepted_log_(std::make_unique<logging::Throttle>("Receiver didn't accept our message",
                                                            logging::Level::kWarning)),
      request_error_log_(std::make_unique<logging::Throttle>("Failed to create HTTP PUT request",
                                                             logging::Level::kError)) {
  // The URL is parsed, the request set up and its metric labels found once, here. An endpoint
  // without http(s) scheme or host is prepared too: each send fails, counted, without traffic.
  http::Headers headers;
  headers.Set("Content-Type", "application/json");
  if (auto prepared = client_.Prepare("PUT", endpoint_, headers); !prepared) {
    request_error_ = prepared.error();
  } else {
    path_ = http_->PreparedURL()->Path();
  }
}

HTTPStatusSender::~HTTPStatusSender() {
  not_accepted_log_->Flush();
  request_error_log_->Flush();
}

// When redaction leaves the endpoint unchanged the error needs no rewriting; otherwise a new Error
// is built from the rewritten text.
Error HTTPStatusSender::Redact(const Error& err) const {
  if (redacted_endpoint_ == endpoint_) return err;
  return Error(http::RedactPasswordOf(endpoint_, err.Text()));
}

// Failures 1 to 5 are logged one by one, the 6th logs that logging stops and brings the counter to
// 6, and later ones are silent until a response resets it to 0.
void HTTPStatusSender::Failed(const Error& err) {
  if (error_counter_ < kLoggedFailures) {
    logging::WithError(Redact(err)).Error("Failed to send content to {}", redacted_endpoint_);
    ++error_counter_;
  } else if (error_counter_ == kLoggedFailures) {
    logging::WithError(Redact(err))
        .Error("Too many attempts to send content to {}, logging is stopped", redacted_endpoint_);
    ++error_counter_;
  }
}

void HTTPStatusSender::Send(std::string_view json) noexcept {
  // Copying the document may run out of memory, and an exception leaving this noexcept method
  // would end the process.
  try {
    body_.assign(json);
  } catch (const std::exception& e) {
    logging::WithError(Error(e.what())).Error("Failed to marshal content");
    return;
  }
  (void)SendBody();
}

SendOutcome HTTPStatusSender::SendJSON(std::string& json) noexcept {
  body_.swap(json);
  const SendOutcome outcome = SendBody();
  // Swapping back returns the caller's document whatever the outcome, so it can be sent again.
  // SendBody is noexcept, so this step is not skipped.
  body_.swap(json);
  return outcome;
}

SendOutcome HTTPStatusSender::SendBody() noexcept {
  using Kind = SendOutcome::Kind;
  // Checked first, so that neither the trace nor the client is used for an endpoint that could not
  // be prepared.
  if (request_error_) {
    request_error_log_->Log(
        [this] { logging::WithError(*request_error_).Error("Failed to create HTTP PUT request"); });
    return {.kind = Kind::kNotSent};
  }
  try {
    // Declared outside the branch because the client gets a pointer to it for the whole send.
    // Without a trace it stays empty and the request goes out untimed.
    std::optional<ClientTraceAdapter> hooks;
    if (trace_) {
      (*trace_)->Restart();
      hooks.emplace(**trace_);
    } else {
      logging::WithError(trace_.error())
          .Debug("Cannot set up HTTP client trace for request to {}", redacted_endpoint_);
    }
    Result<http::ClientResponse> response = client_.Send(body_, hooks ? &*hooks : nullptr);
    if (!response) {
      Failed(response.error());
      return {.kind = Kind::kNoResponse};
    }
    const int code = response->status;
    // Reached only with a response; after a failed send the trace is not ended, and the next send
    // restarts it.
    if (trace_) {
      if (auto ended = (*trace_)->End(code, path_); !ended) {
        logging::WithError(ended.error())
            .Debug("Cannot end HTTP client trace for request to {}", redacted_endpoint_);
      }
    }
    if (code != 200 && code != 204) {
      not_accepted_log_->Log(
          [code] { logging::Warning("Receiver didn't accept our message, response {}", code); });
    } else {
      not_accepted_log_->FlushClosed();
    }
    logging::Debug("Message sent to {}, response code {}", redacted_endpoint_, code);
    // Any response resets the failure count, even a 500: it is logged as not accepted but still
    // returned as kAnswered, so the caller has to look at the status.
    error_counter_ = 0;
    return {.kind = Kind::kAnswered, .status = code};
  } catch (const std::exception& e) {  // out of memory on the way: the document is lost
    Failed(Error(e.what()));
    return {.kind = Kind::kNoResponse};
  }
}

void HTTPStatusSender::Run(std::stop_token stop, DeviceStatusQueue& queue) {
  // The wait for a document counts as alive; a send ends within the request time-out.
  const auto beat = ProcessLiveness().Register("status-sender");
  for (;;) {
    beat->Waiting();
    // The producers rendered each document; its buffer comes straight into the request body.
    if (!queue.PopSwap(body_, stop)) break;
    beat->Beat();
    (void)SendBody();
  }
  logging::Info("Shutting down sender");
}

void SenderHTTP(std::stop_token stop, std::string endpoint, DeviceStatusQueue& queue,
                SenderOptions options) {
  auto sender = HTTPStatusSender::Create(std::move(endpoint), options);
  if (sender) {
    (*sender)->Run(std::move(stop), queue);
    return;
  }
  // Without a client nothing can be sent; keep taking documents so the producers do not stall.
  logging::WithError(sender.error()).Error("Cannot create HTTP client for sending device status");
  // Each swap hands the previous document's buffer back to the queue, and its content is discarded
  // unsent.
  std::string spent;
  while (queue.PopSwap(spent, stop)) {
  }
  logging::Info("Shutting down sender");
}

void HTTPOutput::Start(std::stop_token stop, WaitGroup& wg) {
  sender_.Start(std::move(stop), wg, [this](std::stop_token token) {
    SetCurrentThreadName("status-sender");
    // The sender's waits end on this token without a callback registered per wait.
    queue_.Watch(token);
    // The token is moved only here, after Watch has used it; endpoint_ and options_ are copied
    // because they are const members.
    SenderHTTP(std::move(token), endpoint_, queue_, options_);
  });
}

}  // namespace korvane::devicestatus
