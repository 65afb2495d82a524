#include "devicestatus/sender_http.hpp"

#include <exception>
#include <utility>

#include "chainmonitoring/http_trace.hpp"
#include "chainmonitoring/prefix.hpp"
#include "devicestatus/client_trace.hpp"
#include "logging/log.hpp"

namespace korvane::devicestatus {

using chainmonitoring::PrefixToKavu;

Result<std::unique_ptr<HttpStatusSender>> HttpStatusSender::Create(std::string endpoint,
                                                                   SenderOptions options) {
  auto http = metrics::HttpClient::Create(options.requestTimeout);
  if (!http) return fail(http.error());
  return std::unique_ptr<HttpStatusSender>(
      new HttpStatusSender(std::move(endpoint), std::move(*http)));
}

HttpStatusSender::HttpStatusSender(std::string endpoint, std::unique_ptr<metrics::HttpClient> http)
    : endpoint_(std::move(endpoint)),
      redactedEndpoint_(RedactURL(endpoint_)),
      title_(chainmonitoring::GetName(PrefixToKavu, "Korvane")),
      http_(std::move(http)),
      client_(metrics::NewClient(PrefixToKavu, *http_)) {
  if (auto url = ParseURL(endpoint_); !url) {
    requestError_ = url.error();
  } else {
    path_ = url->path;
    // libcurl would guess a scheme for "host/path"; a request needs an HTTP URL with a host.
    if (url->scheme != "http" && url->scheme != "https") {
      sendError_ =
          errorf("PUT \"{}\": unsupported protocol scheme \"{}\"", redactedEndpoint_, url->scheme);
    } else if (url->host.empty()) {
      sendError_ = errorf("PUT \"{}\": http: no Host in request URL", redactedEndpoint_);
    }
  }
  request_.method = "PUT";
  request_.url = endpoint_;
  request_.headers.set("Content-Type", "application/json");
}

Error HttpStatusSender::redact(const Error& err) const {
  if (redactedEndpoint_ == endpoint_) return err;
  return Error(RedactPasswordOf(endpoint_, err.text()));
}

void HttpStatusSender::failed(const Error& err) {
  if (errorCounter_ < kLoggedFailures) {
    logging::with_error(redact(err)).error("Failed to send content to {}", redactedEndpoint_);
    ++errorCounter_;
  } else if (errorCounter_ == kLoggedFailures) {
    logging::with_error(redact(err))
        .error("Too many attempts to send content to {}, logging is stopped", redactedEndpoint_);
    ++errorCounter_;
  }
}

void HttpStatusSender::Send(const DeviceStatus& status) noexcept {
  try {
    request_.body.clear();
    AppendJSON(status, request_.body);
  } catch (const std::exception& e) {
    logging::with_error(Error(e.what())).error("Failed to marshal content");
    return;
  }
  if (requestError_) {
    logging::with_error(*requestError_).error("Failed to create HTTP PUT request");
    return;
  }
  try {
    auto trace = chainmonitoring::WithClientTrace(title_);
    std::optional<ClientTraceAdapter> hooks;
    if (trace) {
      hooks.emplace(**trace);
      request_.trace = &*hooks;
    } else {
      logging::with_error(trace.error())
          .debug("Cannot set up HTTP client trace for request to {}", redactedEndpoint_);
    }
    Result<metrics::HttpResponse> response =
        sendError_ ? Result<metrics::HttpResponse>(fail(*sendError_)) : client_.Do(request_);
    request_.trace = nullptr;
    if (!response) {
      failed(response.error());
      return;
    }
    const int code = response->status;
    if (trace) {
      if (auto ended = (*trace)->End(code, path_); !ended) {
        logging::with_error(ended.error())
            .debug("Cannot end HTTP client trace for request to {}", redactedEndpoint_);
      }
    }
    if (code != 200 && code != 204) {
      logging::warning("Receiver didn't accept our message, response {}", code);
    }
    logging::debug("Message sent to {}, response code {}", redactedEndpoint_, code);
    errorCounter_ = 0;
  } catch (const std::exception& e) {  // out of memory on the way: the document is lost
    request_.trace = nullptr;
    failed(Error(e.what()));
  }
}

void HttpStatusSender::Run(std::stop_token stop, DeviceStatusQueue& queue) {
  while (auto status = queue.pop(stop)) Send(*status);
  logging::info("Shutting down sender");
}

void SenderHTTP(std::stop_token stop, std::string endpoint, DeviceStatusQueue& queue,
                SenderOptions options) {
  auto sender = HttpStatusSender::Create(std::move(endpoint), options);
  if (sender) {
    (*sender)->Run(std::move(stop), queue);
    return;
  }
  // Without a client nothing can be sent; keep taking documents so the producers do not stall.
  logging::with_error(sender.error()).error("Cannot create HTTP client for sending device status");
  while (queue.pop(stop)) {
  }
  logging::info("Shutting down sender");
}

}  // namespace korvane::devicestatus
