#pragma once

// The bench stand-in for the platform's device-status endpoint: takes every PUT, prints its body
// (one compact JSON line, or indented) and answers with a chosen status after a chosen delay.
// Other methods get 405 from the router.
//
//   StatusSink sink({.pretty = true, .status = 204}, stop.get_token());
//   auto server = http::StartServer(wg, "127.0.0.1", 8090, sink.Router().Handler());
// Documents go to standard output, one request line per request to standard error (not with
// `quiet`). A body that is not JSON is printed as it came, with a note on standard error.
// Thread-safety: the handler may run on several server threads at once; each document is
// printed in one piece.

#include <chrono>
#include <cstdio>
#include <stop_token>

#include "http/router.hpp"

namespace korvane::tools {

struct SinkOptions {
  bool pretty = false;
  bool quiet = false;
  int status = 200;
  std::chrono::nanoseconds delay{0};
};

class StatusSink {
 public:
  // A delay in progress ends early when `stop` is requested, so shutdown is never held up.
  StatusSink(SinkOptions options, std::stop_token stop, std::FILE* documents = stdout,
             std::FILE* notes = stderr);

  // PUT on every path.
  http::Router Router() const;

  http::Response Put(http::Request& req) const;

 private:
  SinkOptions options_;
  std::stop_token stop_;
  std::FILE* documents_;
  std::FILE* notes_;
};

}  // namespace korvane::tools
