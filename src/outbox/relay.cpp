#include "outbox/relay.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "common/liveness.hpp"
#include "common/thread_name.hpp"
#include "logging/log.hpp"

namespace korvane::outbox {

Delivery ClassifyHTTP(std::optional<int> status) noexcept {
  if (!status) return Delivery::kRetry;
  const int code = *status;
  if (code >= 200 && code < 300) return Delivery::kDelivered;
  if (code == 408 || code == 429 || (code >= 500 && code < 600)) return Delivery::kRetry;
  return Delivery::kRefused;
}

Relay::Relay(RelayOptions options, DeliverFn deliver)
    : options_(std::move(options)),
      deliver_(std::move(deliver)),
      memory_(std::max<std::size_t>(options_.memory_documents, 1)),
      backoff_(options_.backoff_initial),
      jitter_(std::random_device{}()) {}

Relay::~Relay() {
  delivery_.Stop();
  std::lock_guard lock(mu_);
  KeepWhatIsLeft(Clock::now());
  SyncStore(Clock::now(), true);
}

Result<std::unique_ptr<Store>> Relay::OpenStore() const {
  return Store::Open(options_.directory, StoreOptions{.max_bytes = options_.max_bytes,
                                                      .sync_interval = options_.sync_interval,
                                                      .wall_clock = options_.wall_clock,
                                                      .files = options_.files,
                                                      .stats = stats_});
}

Status Relay::Open() {
  std::lock_guard lock(mu_);
  auto store = OpenStore();
  if (!store) {
    reopen_at_ = Clock::now() + options_.reopen_interval;
    // Another process's directory is the caller's to report: it is no passing trouble.
    if (!store.error().Is(kErrLocked) && !std::exchange(store_error_logged_, true)) {
      logging::WithError(store.error()).Error("outbox cannot be used, sending best effort");
    }
    return Fail(store.error());
  }
  store_ = std::move(*store);
  earlier_documents_ = store_->Documents();
  return {};
}

void Relay::Start(std::stop_token stop, WaitGroup& wg) {
  // Said when sending starts, once the producers are up, not when the store was read.
  if (earlier_documents_ > 0) {
    logging::With("kept", earlier_documents_)
        .Info("outbox holds documents from an earlier run, sending them first");
  }
  delivery_.Start(stop, wg, [this](std::stop_token token) {
    SetCurrentThreadName(options_.delivery_thread_name);
    DeliveryLoop(std::move(token));
  });
}

// Stopping: what is still in memory is kept for the next run, or lost (and counted) when the
// store cannot take it.
void Relay::KeepWhatIsLeft(Clock::time_point now) {
  if (memory_count_ > 0 && StoreUsable()) (void)SpillMemory(now);
  for (; memory_count_ > 0; --memory_count_) {
    DropBestEffort();
    memory_head_ = (memory_head_ + 1) % memory_.size();
  }
}

void Relay::SyncStore(Clock::time_point now, bool force) {
  if (!store_) return;
  const Status synced = force ? store_->Sync() : store_->SyncIfDue(now);
  if (!synced) StoreFailed(synced.error(), now);
}

void Relay::StoreFailed(const Error& err, Clock::time_point now) {
  if (!store_error_logged_) {
    store_error_logged_ = true;
    logging::WithError(err).Error("outbox cannot be used, sending best effort");
  }
  if (store_failed_) return;  // the reopening keeps its period
  store_failed_ = true;
  // A directory that is gone is made again at once; anything else gets a period to clear.
  reopen_at_ = store_ && !store_->Check() ? now : now + options_.reopen_interval;
  changed_.notify_all();
}

void Relay::LogLost(std::uint64_t documents) const {
  logging::With("lost", documents)
      .With("directory", options_.directory)
      .Error("documents kept in the outbox are lost");
}

void Relay::DropBestEffort() {
  stats_->dropped_io.fetch_add(1, std::memory_order_relaxed);
  ++dropped_best_effort_;
}

std::uint64_t Relay::DroppedTotal() const {
  return stats_->dropped_io.load(std::memory_order_relaxed) +
         stats_->dropped_cap.load(std::memory_order_relaxed) +
         stats_->dropped_corrupt.load(std::memory_order_relaxed);
}

// ---- intake ----

bool Relay::Take(std::string& doc, const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  Clock::time_point now = Clock::now();
  if (StoreUsable()) {
    bool keeping = outage_ || !store_->Empty();
    if (!keeping && MemoryFull()) {
      // A send that hangs while documents pile up is an outage: none of them waits for its
      // time-out.
      WaitForRoom(lock, stop);
      now = Clock::now();
      if (MemoryFull()) {
        if (!stop.stop_requested()) EnterOutage(now);
        keeping = true;
      }
    }
    // Older documents in memory go first, so that the store stays in order.
    if (keeping && StoreUsable() && SpillMemory(now) && Keep(doc, now, nullptr)) {
      changed_.notify_all();
      return true;
    }
    // The store failed just now: the document goes best effort.
  }
  if (MemoryFull()) {
    // Without a store, as without an outbox: the document waits for room only while the send
    // in flight is young; beyond bounded memory it is dropped, and counted, so that receiving
    // never stalls on the endpoint or the disk.
    WaitForRoom(lock, stop);
    if (MemoryFull()) {
      DropBestEffort();
      return false;
    }
  }
  std::swap(memory_[(memory_head_ + memory_count_) % memory_.size()], doc);
  ++memory_count_;
  changed_.notify_all();
  return true;
}

void Relay::WaitForRoom(std::unique_lock<std::mutex>& lock, const std::stop_token& stop) {
  // With nothing in flight the delivery loop is about to send; it gets as long as a send.
  const Clock::time_point idle_until = Clock::now() + options_.hang_after;
  while (MemoryFull() && !stop.stop_requested()) {
    const bool sending = in_flight_;
    const Clock::time_point since = in_flight_since_;
    const Clock::time_point until = sending ? since + options_.hang_after : idle_until;
    if (Clock::now() >= until) return;
    changed_.wait_until(lock, stop, until, [&] {
      return !MemoryFull() || in_flight_ != sending || in_flight_since_ != since;
    });
  }
}

bool Relay::Keep(std::string_view doc, Clock::time_point now, std::optional<RecordRef>* where) {
  auto kept = store_->Append(doc, now);
  if (!kept) {
    StoreFailed(kept.error(), now);
    return false;
  }
  if (store_error_logged_) {
    logging::Info("outbox can be used again");
    store_error_logged_ = false;
  }
  if (*kept && outage_) ++kept_in_outage_;
  if (where != nullptr) *where = *kept;
  return true;
}

bool Relay::SpillMemory(Clock::time_point now) {
  for (; memory_count_ > 0; --memory_count_) {
    std::string& doc = memory_[memory_head_];
    const bool is_in_flight = in_flight_ && in_flight_from_memory_ && !in_flight_ref_;
    std::optional<RecordRef> ref;
    if (!Keep(doc, now, &ref)) return false;  // the rest stays in memory, best effort
    if (is_in_flight) {
      in_flight_ref_ = ref;  // its outcome now settles the kept record
      in_flight_from_memory_ = false;
    }
    memory_head_ = (memory_head_ + 1) % memory_.size();
  }
  return true;
}

// ---- the store's life ----

void Relay::Reopen(std::unique_lock<std::mutex>& lock, Clock::time_point now) {
  if (StoreUsable() || options_.directory.empty() || now < reopen_at_) return;
  reopen_at_ = now + options_.reopen_interval;
  if (store_ && store_->Check()) {
    // Still the directory opened: the next append tells whether it takes documents again.
    store_failed_ = false;
    return;
  }
  // The directory is gone, or was never opened: made again as at start. Producers meanwhile
  // send best effort, and never wait for the disk.
  std::unique_ptr<Store> gone = std::move(store_);
  const std::uint64_t had = gone ? gone->Documents() : 0;
  store_failed_ = false;
  lock.unlock();
  gone.reset();
  auto fresh = OpenStore();
  lock.lock();
  const std::uint64_t found = fresh ? (*fresh)->Documents() : 0;
  if (had > found) {
    stats_->dropped_io.fetch_add(had - found, std::memory_order_relaxed);
    LogLost(had - found);
  }
  if (!fresh) {
    // Nothing is on disk for this service any more.
    stats_->documents.store(0, std::memory_order_relaxed);
    stats_->bytes.store(0, std::memory_order_relaxed);
    stats_->oldest_unix_ms.store(0, std::memory_order_relaxed);
    stats_->oldest_steady_ns.store(0, std::memory_order_relaxed);
    if (!std::exchange(store_error_logged_, true)) {
      logging::WithError(fresh.error()).Error("outbox cannot be used, sending best effort");
    }
    return;
  }
  store_ = std::move(*fresh);
  logging::Info("outbox can be used again");
  store_error_logged_ = false;
  if (outage_ || !store_->Empty()) (void)SpillMemory(now);
  changed_.notify_all();
}

// ---- delivery ----

bool Relay::HasWork() const { return (store_ && !store_->Empty()) || memory_count_ > 0; }

void Relay::DeliveryLoop(std::stop_token stop) {
  std::string sending;
  // Waits for documents or for the next attempt count as alive; a delivery ends within the
  // request time-out.
  const auto beat = ProcessLiveness().Register("status-sender");
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    beat->Beat();
    Reopen(lock, Clock::now());
    SyncStore(Clock::now(), false);
    if (!HasWork()) {
      beat->Waiting();
      WaitForChange(lock, stop, std::nullopt);
      continue;
    }
    // Documents the store could not take have nowhere to wait: they go first, once each, also
    // while kept ones wait for their retry.
    const bool from_memory = memory_count_ > 0 && (!StoreUsable() || store_->Empty());
    if (!from_memory && Clock::now() < next_attempt_) {
      beat->Waiting();
      WaitForChange(lock, stop, next_attempt_);
      continue;
    }
    in_flight_ref_.reset();
    in_flight_from_memory_ = from_memory;
    if (from_memory) {
      sending.assign(memory_[memory_head_]);
    } else {
      const std::uint64_t unreadable = stats_->dropped_io.load(std::memory_order_relaxed);
      in_flight_ref_ = store_->Peek(sending);
      // A segment that cannot be read any more is skipped whole, counted by the store.
      if (const auto lost = stats_->dropped_io.load(std::memory_order_relaxed) - unreadable) {
        LogLost(lost);
      }
      if (!in_flight_ref_) continue;  // only damage was left, now skipped
    }
    in_flight_ = true;
    in_flight_since_ = Clock::now();
    changed_.notify_all();  // a Take waiting for room times the send from here
    lock.unlock();
    const Delivery result = deliver_(sending);
    lock.lock();
    in_flight_ = false;
    const Clock::time_point now = Clock::now();

    if (in_flight_from_memory_) {
      // Still the oldest in memory: only a spill takes documents out, and it clears the flag.
      memory_head_ = (memory_head_ + 1) % memory_.size();
      --memory_count_;
      changed_.notify_all();  // room for Take
      if (result != Delivery::kRetry) {
        Recovered(now);
        continue;
      }
      if (StoreUsable()) {
        EnterOutage(now);
        if (Keep(sending, now, nullptr)) {
          (void)SpillMemory(now);
          ScheduleRetry(now);
          continue;
        }
      }
      DropBestEffort();
      continue;
    }
    if (result == Delivery::kRetry) {
      // Not kept (too large for the store, counted there): nothing to retry.
      if (!in_flight_ref_ || !store_) continue;
      EnterOutage(now);
      ScheduleRetry(now);
      // A long outage may bring no appends and no syncs: the retry checks the directory.
      if (auto there = store_->Check(); !there) StoreFailed(there.error(), now);
      continue;
    }
    if (in_flight_ref_ && store_) {
      store_->Ack(*in_flight_ref_);
      if (result == Delivery::kDelivered) stats_->sent.fetch_add(1, std::memory_order_relaxed);
    }
    Recovered(now);
  }
  KeepWhatIsLeft(Clock::now());
  SyncStore(Clock::now(), true);
  if (options_.delivery_ended) {
    lock.unlock();
    options_.delivery_ended();
  }
}

void Relay::WaitForChange(std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                          std::optional<Clock::time_point> deadline) {
  // The loop syncs the store when it comes round, so a sync that is due ends the wait too, and
  // so does the time to reopen an unusable store.
  const auto earliest = [&](std::optional<Clock::time_point> at) {
    if (at && (!deadline || *at < *deadline)) deadline = at;
  };
  earliest(store_ ? store_->SyncDeadline() : std::nullopt);
  if (!StoreUsable() && !options_.directory.empty()) earliest(reopen_at_);
  // Wakes for work coming or going, a retry rescheduled, the store failing, and a sync coming
  // due (a document kept during a long back-off is made durable within the sync interval).
  const auto state = [&] {
    return std::tuple(HasWork(), memory_count_, next_attempt_, StoreUsable(),
                      store_ ? store_->SyncDeadline() : std::nullopt);
  };
  const auto before = state();
  const auto changed = [&] { return state() != before; };
  if (deadline) {
    changed_.wait_until(lock, stop, *deadline, changed);
  } else {
    changed_.wait(lock, stop, changed);
  }
}

void Relay::EnterOutage(Clock::time_point now) {
  if (outage_) return;
  outage_ = true;
  outage_began_ = now;
  kept_in_outage_ = 0;
  dropped_at_outage_ = DroppedTotal();
  best_effort_at_outage_ = dropped_best_effort_;
  logging::Info("keeping documents in the outbox");
}

void Relay::Recovered(Clock::time_point now) {
  backoff_ = options_.backoff_initial;
  next_attempt_ = {};
  if (!outage_) return;
  outage_ = false;
  const auto seconds = std::chrono::duration<double>(now - outage_began_).count();
  // What the store lost meanwhile was kept once, and is not claimed as kept.
  const std::uint64_t lost = DroppedTotal() - dropped_at_outage_;
  const std::uint64_t lost_kept = lost - (dropped_best_effort_ - best_effort_at_outage_);
  logging::With("kept", kept_in_outage_ - std::min(kept_in_outage_, lost_kept))
      .With("lost", lost)
      .With("outage_seconds", fmt::format("{:.1f}", seconds))
      .Info("endpoint accepts documents again");
}

void Relay::ScheduleRetry(Clock::time_point now) {
  // Spread by a quarter either way, so that many units do not retry in step.
  std::uniform_real_distribution<double> spread(0.75, 1.25);
  const auto wait = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(backoff_) * spread(jitter_));
  next_attempt_ = now + std::min<Clock::duration>(wait, options_.backoff_max);
  backoff_ = std::min<Clock::duration>(backoff_ * 2, options_.backoff_max);
}

}  // namespace korvane::outbox
