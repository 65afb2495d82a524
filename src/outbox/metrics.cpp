/*
 * Publishes the outbox's figures by handing ServeObserved families whose read functions load a
 * shared Stats at scrape time. Readers of Stats fields hold the shared_ptr, so the figures remain
 * readable even if the store is gone. The age is the one derived figure, worked out by
 * OldestAgeSeconds from the count and two time stamps.
 */
#include "outbox/metrics.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "metrics/observed.hpp"

namespace korvane::outbox {

double OldestAgeSeconds(const Stats& stats, std::chrono::steady_clock::time_point now,
                        std::chrono::system_clock::time_point wall_now) noexcept {
  using std::chrono::duration;
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  // Checked first, so leftover time stamps do not matter once the outbox is empty. The fields are
  // loaded separately, so a scrape during an update may mix old and new values.
  if (stats.documents.load(std::memory_order_relaxed) == 0) return 0;
  if (const std::int64_t kept = stats.oldest_steady_ns.load(std::memory_order_relaxed); kept != 0) {
    const auto age = now.time_since_epoch() - nanoseconds(kept);
    // Kept at 5 s and read at 12.5 s gives 7.5. A stamp later than `now` gives 0.
    return std::max(duration<double>(age).count(), 0.0);
  }
  const std::int64_t stamp = stats.oldest_unix_ms.load(std::memory_order_relaxed);
  // Without this, a missing stamp would show as an age counted from the 1970 epoch.
  if (stamp == 0) return 0;
  const auto age = wall_now.time_since_epoch() - milliseconds(stamp);
  return std::max(duration<double>(age).count(), 0.0);
}

Status ServeMetrics(std::shared_ptr<const Stats> stats, std::uint64_t max_bytes) {
  using metrics::ObservedKind;
  using Counter = const std::atomic<std::uint64_t> Stats::*;
  // Borrows `stats` only while the families are being built; the reader it returns captures its
  // own shared_ptr.
  const auto read = [&stats](Counter field) {
    return [stats, field] { return static_cast<double>((*stats.*field).load()); };
  };
  // One series per reason, all in the same family and told apart by the label.
  const auto dropped = [&](const char* reason, Counter field) {
    return metrics::ObservedSeries{.labels = {{"reason", reason}}, .read = read(field)};
  };
  // Both clocks are read anew on each call, so the age grows between scrapes even when the Stats
  // does not change.
  const auto age = [stats] {
    return OldestAgeSeconds(*stats, std::chrono::steady_clock::now(),
                            std::chrono::system_clock::now());
  };
  return metrics::ServeObserved({
      {.name = "outbox_documents",
       .help = "Documents kept in the outbox, not yet delivered.",
       .kind = ObservedKind::kGauge,
       .series = {{.labels = {}, .read = read(&Stats::documents)}}},
      {.name = "outbox_bytes",
       .help = "Bytes the outbox takes on disk.",
       .kind = ObservedKind::kGauge,
       .series = {{.labels = {}, .read = read(&Stats::bytes)}}},
      {.name = "outbox_max_bytes",
       .help = "The outbox's cap on disk use (outbox.max_bytes).",
       .kind = ObservedKind::kGauge,
       .series = {{.labels = {}, .read = [max_bytes] { return static_cast<double>(max_bytes); }}}},
      {.name = "outbox_oldest_document_age_seconds",
       .help = "Age of the oldest document in the outbox; 0 when it is empty.",
       .kind = ObservedKind::kGauge,
       .series = {{.labels = {}, .read = age}}},
      {.name = "outbox_sent_total",
       .help = "Documents delivered out of the outbox.",
       .kind = ObservedKind::kCounter,
       .series = {{.labels = {}, .read = read(&Stats::sent)}}},
      {.name = "outbox_dropped_total",
       .help = "Documents the outbox lost: to its cap, to damaged files, to disk errors.",
       .kind = ObservedKind::kCounter,
       .series = {dropped("cap", &Stats::dropped_cap), dropped("corrupt", &Stats::dropped_corrupt),
                  dropped("io", &Stats::dropped_io)}},
  });
}

}  // namespace korvane::outbox
