#include "outbox/relay.hpp"

#include <algorithm>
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
    retry_store_at_ = Clock::now() + options_.reopen_interval;
    if (!std::exchange(store_error_logged_, true)) {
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

// Stopping: what is still in memory is kept for the next run.
void Relay::KeepWhatIsLeft(Clock::time_point now) {
  if (memory_count_ > 0 && CanAppend(now)) SpillMemory(now);
}

void Relay::SyncStore(Clock::time_point now, bool force) {
  if (!store_) return;
  const Status synced = force ? store_->Sync() : store_->SyncIfDue(now);
  if (!synced && !std::exchange(store_error_logged_, true)) {
    logging::WithError(synced.error()).Error("outbox cannot be used, sending best effort");
  }
}

// ---- intake ----

bool Relay::Take(std::string& doc, const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  Clock::time_point now = Clock::now();
  const auto full = [&] { return memory_count_ == memory_.size(); };
  bool keeping = outage_ || (store_ && !store_->Empty());
  if (!keeping && full() && CanAppend(now)) {
    // Wait for room while the send in flight is young; one that hangs while documents pile up
    // is an outage: none of them waits for its time-out.
    const auto hang_at = [&] { return in_flight_since_ + options_.hang_after; };
    while (full() && !stop.stop_requested() && !(in_flight_ && Clock::now() >= hang_at())) {
      if (in_flight_) {
        changed_.wait_until(lock, stop, hang_at(), [&] { return !full(); });
      } else {
        changed_.wait(lock, stop, [&] { return !full() || in_flight_; });
      }
    }
    now = Clock::now();
    if (full()) {
      if (!stop.stop_requested()) EnterOutage(now);
      keeping = true;
    }
  }
  if (keeping && CanAppend(now)) {
    // Older documents in memory go first, so that the store stays in order.
    SpillMemory(now);
    (void)Keep(doc, now);
    changed_.notify_all();
    return true;
  }
  if (full()) {
    // Nowhere to keep it: wait for room, as a best-effort sender holds its producers back.
    changed_.wait(lock, stop, [&] { return !full(); });
    if (full()) return false;  // stopping: lost, as before
  }
  std::swap(memory_[(memory_head_ + memory_count_) % memory_.size()], doc);
  ++memory_count_;
  changed_.notify_all();
  return true;
}

bool Relay::CanAppend(Clock::time_point now) {
  if (store_) return now >= retry_store_at_;
  if (now < retry_store_at_ || options_.directory.empty()) return false;
  auto store = OpenStore();
  if (!store) {
    retry_store_at_ = now + options_.reopen_interval;
    return false;
  }
  store_ = std::move(*store);
  logging::Info("outbox can be used again");
  store_error_logged_ = false;
  return true;
}

std::optional<RecordRef> Relay::Keep(std::string_view doc, Clock::time_point now) {
  auto kept = store_->Append(doc, now);
  if (!kept) {
    stats_->dropped_io.fetch_add(1, std::memory_order_relaxed);
    retry_store_at_ = now + options_.reopen_interval;
    if (!std::exchange(store_error_logged_, true)) {
      logging::WithError(kept.error()).Error("outbox cannot be used, sending best effort");
    }
    return std::nullopt;
  }
  if (store_error_logged_) {
    logging::Info("outbox can be used again");
    store_error_logged_ = false;
  }
  if (*kept && outage_) ++kept_in_outage_;
  return *kept;
}

void Relay::SpillMemory(Clock::time_point now) {
  for (; memory_count_ > 0; --memory_count_) {
    std::string& doc = memory_[memory_head_];
    const bool is_in_flight = in_flight_ && in_flight_from_memory_ && !in_flight_ref_;
    auto kept = Keep(doc, now);
    if (is_in_flight) {
      in_flight_ref_ = kept;  // its outcome now settles the kept record
      in_flight_from_memory_ = false;
    }
    memory_head_ = (memory_head_ + 1) % memory_.size();
  }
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
    SyncStore(Clock::now(), false);
    if (!HasWork()) {
      beat->Waiting();
      WaitForChange(lock, stop, std::nullopt);
      continue;
    }
    if (Clock::now() < next_attempt_) {
      beat->Waiting();
      WaitForChange(lock, stop, next_attempt_);
      continue;
    }
    in_flight_ref_.reset();
    in_flight_from_memory_ = false;
    if (store_ && !store_->Empty()) {
      in_flight_ref_ = store_->Peek(sending);
      if (!in_flight_ref_) continue;  // only damage was left, now skipped
    } else {
      sending.assign(memory_[memory_head_]);
      in_flight_from_memory_ = true;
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
      } else if (CanAppend(now)) {
        EnterOutage(now);
        (void)Keep(sending, now);
        SpillMemory(now);
        ScheduleRetry(now);
      } else {
        stats_->dropped_io.fetch_add(1, std::memory_order_relaxed);
      }
      continue;
    }
    if (result == Delivery::kRetry) {
      if (!in_flight_ref_) {
        stats_->dropped_io.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      EnterOutage(now);
      ScheduleRetry(now);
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
  // The loop syncs the store when it comes round, so a sync that is due ends the wait too.
  if (const auto sync_at = store_ ? store_->SyncDeadline() : std::nullopt) {
    if (!deadline || *sync_at < *deadline) deadline = sync_at;
  }
  // Wakes for work coming or going, and for a retry rescheduled.
  const bool had_work = HasWork();
  const auto attempt = next_attempt_;
  const auto changed = [&] { return HasWork() != had_work || next_attempt_ != attempt; };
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
  logging::Info("keeping documents in the outbox");
}

void Relay::Recovered(Clock::time_point now) {
  backoff_ = options_.backoff_initial;
  next_attempt_ = {};
  if (!outage_) return;
  outage_ = false;
  const auto seconds = std::chrono::duration<double>(now - outage_began_).count();
  logging::With("kept", kept_in_outage_)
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
