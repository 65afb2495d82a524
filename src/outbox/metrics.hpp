#pragma once

// The outbox's figures at /metrics: outbox_documents, outbox_bytes, outbox_max_bytes,
// outbox_oldest_document_age_seconds, outbox_sent_total and outbox_dropped_total{reason}, read
// from a Stats at each scrape.
//
//   return outbox::ServeMetrics(relay.StatsRef(), max_bytes);  // once; the Stats is kept alive
// Thread-safety: ServeMetrics from any thread; the figures are read on the scrape's thread.

#include <chrono>
#include <cstdint>
#include <memory>

#include "common/error.hpp"
#include "outbox/store.hpp"

namespace korvane::outbox {

// How long the oldest kept document has waited: on the monotonic clock for a document kept in
// this run (wall-clock steps do not move it), from its stamp for one from an earlier run (never
// below 0 when the wall clock is behind the stamp); 0 when nothing is kept.
double OldestAgeSeconds(const Stats& stats, std::chrono::steady_clock::time_point now,
                        std::chrono::system_clock::time_point wall_now) noexcept;

Status ServeMetrics(std::shared_ptr<const Stats> stats, std::uint64_t max_bytes);

}  // namespace korvane::outbox
