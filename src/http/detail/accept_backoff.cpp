/*
 * Splits accept errors into those retried at once and those needing a pause, and tracks one run of
 * failures so that it logs a single error line and a single recovery line.
 */
#include "http/detail/accept_backoff.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "http/detail/asio.hpp"
#include "logging/log.hpp"

namespace korvane::http::detail {
namespace {

constexpr std::chrono::milliseconds kMinAcceptBackoff{5};
constexpr std::chrono::milliseconds kMaxAcceptBackoff{1000};

// Failures that concern only the connection being accepted (it was reset before we took it);
// the next accept may go on at once.
bool IsConnectionFailure(const boost::system::error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::interrupted || ec == net::error::try_again ||
         ec == net::error::would_block || ec == boost::system::errc::protocol_error;
}

}  // namespace

void AcceptBackoff::Accepted() {
  if (!failing_) return;
  failing_ = false;
  // Without this the next run of failures would start at the old pause, not at 5 ms.
  backoff_ = std::chrono::milliseconds(0);
  logging::Info("http server on {} accepts connections again", address_);
}

std::optional<std::chrono::milliseconds> AcceptBackoff::Failed(
    const boost::system::error_code& ec) {
  // Returns before any state changes, so these errors neither lengthen the pause nor end a run.
  if (IsConnectionFailure(ec)) return std::nullopt;
  // The lower bound lifts the initial 0 to 5 ms; doubling then gives 10, 20 and so on to 640, and
  // 1280 is cut to 1000.
  backoff_ = std::clamp(backoff_ * 2, kMinAcceptBackoff, kMaxAcceptBackoff);
  const Error err = Errorf("accept tcp {}: {}", address_, ec.message());
  if (!failing_) {
    failing_ = true;
    logging::WithError(err).Error("http server cannot accept connections, retrying");
  } else {
    logging::WithError(err).Debug("http server cannot accept connections, retrying in {} ms",
                                  backoff_.count());
  }
  return backoff_;
}

}  // namespace korvane::http::detail
