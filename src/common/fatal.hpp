#pragma once

// What ends the service with status 1: the line the process entry logs at fatal level and, where
// there is one, the error it attaches. Libraries and workers never end the process themselves:
// start-up returns a Fatal, and a worker hands one to the ReportFatal it was given.
//
//   return std::unexpected(Fatal{"failed to setup service", err});
//   report_fatal(Fatal{resolution_error.Text()});   // from a worker; start-up then shuts down
// Thread-safety: plain values; a ReportFatal given to workers must be callable from any thread.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace korvane {

struct Fatal {
  std::string message;           // the fatal line's message
  std::optional<Error> error{};  // attached as the line's "error" field when present
};

// How a worker ends the service; the first report wins.
using ReportFatal = std::function<void(Fatal)>;

// The outcome of start-up and run: nothing after an orderly stop, or the fatal line to log.
using RunStatus = Expected<void, Fatal>;

}  // namespace korvane
