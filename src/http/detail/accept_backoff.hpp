#pragma once

// How a server's accept loop meets failures. Those that concern only the connection being
// accepted (it was reset before we took it) let the next accept go on at once; those of the
// listener itself (out of descriptors, out of memory) would fail again at once, so the loop waits
// a pause that doubles from 5 ms to 1 s. They are logged once at error level until accepting
// works again, then recovery once at info level; nothing here ends the server.
//
//   if (auto pause = backoff.Failed(ec)) retry.expires_after(*pause);
// Thread-safety: used on the acceptor's strand only.

#include <boost/system/error_code.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace korvane::http::detail {

class AcceptBackoff {
 public:
  // `address` names the server in the log lines.
  explicit AcceptBackoff(std::string address) : address_(std::move(address)) {}

  // A connection was accepted.
  void Accepted();
  // Accepting failed with `ec`: how long to wait before the next accept, or nothing when it may
  // go on at once.
  std::optional<std::chrono::milliseconds> Failed(const boost::system::error_code& ec);

 private:
  const std::string address_;
  std::chrono::milliseconds backoff_{0};
  bool failing_ = false;
};

}  // namespace korvane::http::detail
