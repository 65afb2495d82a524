#include "metrics/client.hpp"

#include <chrono>
#include <string>

#include "metrics/detail/facade.hpp"
#include "metrics/detail/url.hpp"

namespace korvane::metrics {

Result<HttpResponse> Client::Do(const HttpRequest& request) noexcept {
  const auto start = std::chrono::steady_clock::now();
  int status = 418;  // counted when no response comes back
  Result<HttpResponse> result = client_->Do(request);
  if (result) status = result->status;
  try {
    const detail::URLParts url = detail::ParseURL(request.url);
    const std::string_view method =
        request.method.empty() ? std::string_view("GET") : std::string_view(request.method);
    detail::MetricsInstance().RecordHttpSendRequest(zrtPrefix_, url.path, url.host, method,
                                                    std::to_string(status), start);
  } catch (...) {  // out of memory: the send is not counted, its result still returned
  }
  return result;
}

}  // namespace korvane::metrics
