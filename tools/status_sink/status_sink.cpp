/*
 * Answers PUT requests with a fixed status after printing their bodies. The router hands every PUT
 * to one handler, which tries to lay the body out as JSON, prints it, waits out the delay and only
 * then writes the request note and answers.
 */
#include "tools/status_sink/status_sink.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "tools/common/cli.hpp"
#include "tools/status_sink/json_layout.hpp"

namespace korvane::tools {

StatusSink::StatusSink(SinkOptions options, std::stop_token stop, std::FILE* documents,
                       std::FILE* notes)
    : options_(options), stop_(std::move(stop)), documents_(documents), notes_(notes) {}

http::Router StatusSink::Router() const {
  http::Router r;
  // The handler captures this, so the sink must outlive every router made from it.
  r.Method("PUT", "/*", [this](http::Request& req) { return Put(req); });
  if (!options_.quiet) {
    r.MethodNotAllowed([this](http::Request& req) {
      PrintLine(notes_, fmt::format("{} {} -> 405 (only PUT is taken)", req.method, req.target));
      return http::Response::Text(405, "405 method not allowed\n");
    });
  }
  return r;
}

http::Response StatusSink::Put(http::Request& req) const {
  const int indent = options_.pretty ? 2 : 0;
  const auto laid_out = LayoutJSON(req.body, indent);
  PrintLine(documents_, laid_out ? *laid_out : req.body);

  if (options_.delay > std::chrono::nanoseconds::zero()) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // Mutex and condition variable are local, so concurrent requests wait independently. Nothing
    // notifies, so the delay or a stop request ends the wait, and the chosen status is returned
    // either way.
    cv.wait_for(lock, stop_, options_.delay, [] { return false; });
  }
  if (!options_.quiet) {
    const auto type = req.headers.Get("Content-Type");
    PrintLine(notes_,
              fmt::format("PUT {} {} bytes{}{} -> {}", req.target, req.body.size(),
                          type ? ", " : "", type ? *type : std::string_view(), options_.status));
    if (!laid_out) PrintLine(notes_, "  (the body above is not JSON; printed as it came)");
  }
  http::Response res;
  res.status = options_.status;
  return res;
}

}  // namespace korvane::tools
