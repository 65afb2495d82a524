#include "devicestatus/sender_http.hpp"

#include <exception>
#include <utility>

#include "chainmonitoring/http_trace.hpp"
#include "chainmonitoring/prefix.hpp"
#include "devicestatus/client_trace.hpp"
#include "logging/log.hpp"

namespace korvane::devicestatus {

using chainmonitoring::kPrefixToKavu;

Result<std::unique_ptr<HttpStatusSender>> HttpStatusSender::Create(std::string endpoint,
                                                                   SenderOptions options) {
  auto http = metrics::HttpClient::Create(options.request_timeout);
  if (!http) return Fail(http.error());
  return std::unique_ptr<HttpStatusSender>(
      new HttpStatusSender(std::move(endpoint), std::move(*http)));
}

HttpStatusSender::HttpStatusSender(std::string endpoint, std::unique_ptr<metrics::HttpClient> http)
    : endpoint_(std::move(endpoint)),
      redactedEndpoint_(RedactURL(endpoint_)),
      title_(chainmonitoring::GetName(kPrefixToKavu, "Korvane")),
      trace_(chainmonitoring::WithClientTrace(title_)),
      http_(std::move(http)),
      client_(metrics::NewClient(kPrefixToKavu, *http_)) {
  if (auto url = ParseURL(endpoint_); !url) {
    requestError_ = url.error();
  } else {
    path_ = url->path;
    // libcurl would guess a scheme for "host/path"; a request needs an HTTP URL with a host.
    if (url->scheme != "http" && url->scheme != "https") {
      sendError_ =
          Errorf("PUT \"{}\": unsupported protocol scheme \"{}\"", redactedEndpoint_, url->scheme);
    } else if (url->host.empty()) {
      sendError_ = Errorf("PUT \"{}\": http: no Host in request URL", redactedEndpoint_);
    }
  }
  request_.method = "PUT";
  request_.url = endpoint_;
  request_.headers.Set("Content-Type", "application/json");
}

Error HttpStatusSender::Redact(const Error& err) const {
  if (redactedEndpoint_ == endpoint_) return err;
  return Error(RedactPasswordOf(endpoint_, err.Text()));
}

void HttpStatusSender::Failed(const Error& err) {
  if (errorCounter_ < kLoggedFailures) {
    logging::WithError(Redact(err)).Error("Failed to send content to {}", redactedEndpoint_);
    ++errorCounter_;
  } else if (errorCounter_ == kLoggedFailures) {
    logging::WithError(Redact(err))
        .Error("Too many attempts to send content to {}, logging is stopped", redactedEndpoint_);
    ++errorCounter_;
  }
}

void HttpStatusSender::Send(const DeviceStatus& status) noexcept {
  try {
    request_.body.clear();
    AppendJSON(status, request_.body);
  } catch (const std::exception& e) {
    logging::WithError(Error(e.what())).Error("Failed to marshal content");
    return;
  }
  if (requestError_) {
    logging::WithError(*requestError_).Error("Failed to create HTTP PUT request");
    return;
  }
  try {
    std::optional<ClientTraceAdapter> hooks;
    if (trace_) {
      (*trace_)->Restart();
      hooks.emplace(**trace_);
      request_.trace = &*hooks;
    } else {
      logging::WithError(trace_.error())
          .Debug("Cannot set up HTTP client trace for request to {}", redactedEndpoint_);
    }
    Result<metrics::HttpResponse> response =
        sendError_ ? Result<metrics::HttpResponse>(Fail(*sendError_)) : client_.Do(request_);
    request_.trace = nullptr;
    if (!response) {
      Failed(response.error());
      return;
    }
    const int code = response->status;
    if (trace_) {
      if (auto ended = (*trace_)->End(code, path_); !ended) {
        logging::WithError(ended.error())
            .Debug("Cannot end HTTP client trace for request to {}", redactedEndpoint_);
      }
    }
    if (code != 200 && code != 204) {
      logging::Warning("Receiver didn't accept our message, response {}", code);
    }
    logging::Debug("Message sent to {}, response code {}", redactedEndpoint_, code);
    errorCounter_ = 0;
  } catch (const std::exception& e) {  // out of memory on the way: the document is lost
    request_.trace = nullptr;
    Failed(Error(e.what()));
  }
}

void HttpStatusSender::Run(std::stop_token stop, DeviceStatusQueue& queue) {
  while (auto status = queue.Pop(stop)) Send(*status);
  logging::Info("Shutting down sender");
}

void SenderHTTP(std::stop_token stop, std::string endpoint, DeviceStatusQueue& queue,
                SenderOptions options) {
  auto sender = HttpStatusSender::Create(std::move(endpoint), options);
  if (sender) {
    (*sender)->Run(std::move(stop), queue);
    return;
  }
  // Without a client nothing can be sent; keep taking documents so the producers do not stall.
  logging::WithError(sender.error()).Error("Cannot create HTTP client for sending device status");
  while (queue.Pop(stop)) {
  }
  logging::Info("Shutting down sender");
}

}  // namespace korvane::devicestatus
