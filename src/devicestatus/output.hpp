#pragma once

// Where the DHS links hand their documents: one interface for every output (the HTTP status
// sender behind its queue, the outbox relay), so that whatever a producer calls goes through the
// output it was given.
//
//   if (output.Deliver(doc, stop) == HandOff::kStopped) return;  // shutting down
//
// An output implements Deliver, which runs on the producer's thread and applies the output's own
// back-pressure (a bounded wait, or a drop it counts), and Start when it delivers on loops of its
// own. A document travels as its compact JSON (document_writer.hpp) in a buffer that is swapped,
// never copied: the producer gets back a spent buffer whose capacity it reuses, so a steady flow
// allocates nothing.
// Thread-safety: Deliver may be called from any number of producer threads at once; Start once,
// from start-up, before or after the producers begin.

#include <stop_token>
#include <string>

#include "common/wait_group.hpp"

namespace korvane::devicestatus {

// What became of one hand-off.
enum class HandOff {
  kTaken,    // the output has the document
  kDropped,  // the output gave it up under its back-pressure, and counted it
  kStopped,  // stop was requested first: the document was not taken, the service is ending
};

class DocumentOutput {
 public:
  virtual ~DocumentOutput() = default;

  // Takes `doc`, leaving a spent buffer in its place.
  [[nodiscard]] virtual HandOff Deliver(std::string& doc, const std::stop_token& stop) = 0;

  // Starts the loops that deliver what Deliver took, counted on `wg` until `stop` is requested.
  // An output that delivers within Deliver has none.
  virtual void Start(std::stop_token /*stop*/, WaitGroup& /*wg*/) {}

 protected:
  DocumentOutput() = default;
  DocumentOutput(const DocumentOutput&) = default;
  DocumentOutput& operator=(const DocumentOutput&) = default;
};

}  // namespace korvane::devicestatus
