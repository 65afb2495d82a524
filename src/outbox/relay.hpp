#pragma once

// The outbox relay: takes documents from their producers and hands them to a delivery function
// in the order they were taken, keeping in a Store (store.hpp) what cannot be delivered at once.
//
//   outbox::Relay relay({.directory = "/var/lib/korvane/outbox"},
//                       [&](std::string& body) { return ClassifyHTTP(Send(body)); });
//   if (auto opened = relay.Open(); !opened) return;      // logged; runs without a store
//   relay.Start(stop, wg);                                 // the delivery loop, on wg until stop
//   relay.Take(document, stop);                            // from any producer's thread
//
// Take runs on the producer's thread and never waits for the endpoint: while deliveries succeed
// it passes each document on in memory (a few at most, nothing written); while documents are
// kept (an outage, or a send that hangs while documents pile up) it appends each to the store. A
// send hangs when it has run for hang_after while memory is full; a brief burst only makes Take
// wait for room. So the healthy path costs one hand-over between threads, as a plain sender's
// queue does. The delivery loop sends the oldest document — the store's first, else memory's —
// one at a time, and makes the store durable on its sync interval. kRetry keeps a document and
// starts an outage: the oldest kept document is tried again after a jittered back-off that
// doubles from backoff_initial up to backoff_max; once one is taken the kept documents follow
// back to back, new ones behind them. kDelivered and kRefused (a final answer) both remove the
// document: one refused document never blocks the rest. A document is sent again only when its
// delivery may have failed.
//
// Without a usable store (the directory cannot be made or written, is gone, or the disk is full)
// nothing more is kept: each document goes best effort, as without an outbox — sent once, ahead
// of kept documents waiting for their retry, and dropped (counted in dropped_io) when that
// fails. Take never waits on the disk: beyond the documents memory holds (waiting at most
// hang_after for a young send to make room) a document is dropped and counted. Documents
// already kept are still delivered from the store. Every reopen_interval (monotonic) the store
// is tried again: the same directory is appended to again; a directory that is gone is made
// again as at start (at once when the failure shows it gone), and the kept documents that went
// with it are counted in dropped_io. Each failure is logged once until the store works again.
// At stop, documents still in memory go to the store (also those taken after the delivery loop
// ended, when the relay is destroyed), and the store is synced; without a store they are
// dropped and counted.
// Log lines: info "keeping documents in the outbox" when an outage begins; info "endpoint
// accepts documents again" (fields kept: documents kept during the outage and not lost since,
// lost: documents dropped during the outage, outage_seconds) when it ends; error "documents
// kept in the outbox are lost" (fields lost, directory) when the directory vanished with them
// or a file of theirs can no longer be read.
// Thread-safety: Open and Start are called once, from one thread; Take from any number of
// threads at once, until the relay is destroyed; StatsRef() from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/wait_group.hpp"
#include "common/worker_thread.hpp"
#include "outbox/files.hpp"
#include "outbox/store.hpp"

namespace korvane::outbox {

enum class Delivery {
  kDelivered,  // the receiver has it
  kRefused,    // the receiver answered that it will never take it: not sent again
  kRetry,      // it may not have arrived: keep it and try again later
};

// An HTTP answer as a delivery: no response, 408, 429 and 5xx retry; 2xx delivers; any other
// status refuses.
Delivery ClassifyHTTP(std::optional<int> status) noexcept;

// Sends one document; may change `body` (its buffer is reused). Called from the delivery loop.
using DeliverFn = std::function<Delivery(std::string& body)>;

struct RelayOptions {
  std::string directory;
  std::uint64_t max_bytes = kDefaultMaxBytes;
  std::chrono::steady_clock::duration sync_interval = std::chrono::seconds(1);
  std::chrono::steady_clock::duration backoff_initial = std::chrono::seconds(1);
  std::chrono::steady_clock::duration backoff_max = std::chrono::seconds(30);
  std::chrono::steady_clock::duration reopen_interval = std::chrono::seconds(30);
  // Documents held in memory while a send is in flight. When they fill it, Take waits
  // for room, unless the send has run for hang_after already: then they go to the store.
  std::size_t memory_documents = 16;
  std::chrono::steady_clock::duration hang_after = std::chrono::milliseconds(200);
  WallClock wall_clock = SystemWallClock();
  Files* files = nullptr;  // null: PosixFiles()
  // Called on the delivery loop's thread when it ends (the sender's own closing line).
  std::function<void()> delivery_ended{};
  // Name given to the delivery loop's thread.
  std::string delivery_thread_name = "status-sender";
};

class Relay {
 public:
  Relay(RelayOptions options, DeliverFn deliver);
  ~Relay();  // stops and joins the delivery loop, keeps what is left in memory, syncs the store
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Opens the store: reads what earlier runs kept. A failure is logged ("outbox cannot be used")
  // and returned; the relay then runs without a store and tries again later. A directory
  // locked by another process (the error wraps kErrLocked) is not logged: the caller decides.
  Status Open();

  // Starts the delivery loop on `wg`; it ends when `stop` is requested. Says (info) "outbox holds
  // documents from an earlier run, sending them first" when Open found some.
  void Start(std::stop_token stop, WaitGroup& wg);

  // Takes a document for delivery, swapping `doc` with a spent buffer to reuse. Waits only for
  // room in memory while a send is young (at most hang_after); false when the document was
  // dropped (counted in dropped_io): no room in memory and no usable store.
  bool Take(std::string& doc, const std::stop_token& stop);

  // Figures for the metrics, valid for the relay's whole life and after.
  std::shared_ptr<const Stats> StatsRef() const noexcept { return stats_; }

 private:
  using Clock = std::chrono::steady_clock;

  Result<std::unique_ptr<Store>> OpenStore() const;
  void DeliveryLoop(std::stop_token stop);

  // Everything below with mu_ held.
  bool StoreUsable() const noexcept { return store_ && !store_failed_; }
  bool MemoryFull() const noexcept { return memory_count_ == memory_.size(); }
  void KeepWhatIsLeft(Clock::time_point now);
  void WaitForRoom(std::unique_lock<std::mutex>& lock, const std::stop_token& stop);
  // Marks the store unusable until it is reopened; logs the first failure.
  void StoreFailed(const Error& err, Clock::time_point now);
  // On the delivery loop, when an unusable store is due to be tried again; unlocks meanwhile.
  void Reopen(std::unique_lock<std::mutex>& lock, Clock::time_point now);
  void DropBestEffort();
  void LogLost(std::uint64_t documents) const;
  std::uint64_t DroppedTotal() const;
  // Waits for a change until `deadline` (for good when there is none) or the store's sync.
  void WaitForChange(std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                     std::optional<Clock::time_point> deadline);
  // Appends to the store; false (and the store marked failed) when it cannot.
  bool Keep(std::string_view doc, Clock::time_point now, std::optional<RecordRef>* where);
  // Moves memory's documents to the store, oldest first; false when the store failed, the rest
  // then staying in memory.
  bool SpillMemory(Clock::time_point now);
  void EnterOutage(Clock::time_point now);
  void Recovered(Clock::time_point now);
  void ScheduleRetry(Clock::time_point now);
  bool HasWork() const;
  void SyncStore(Clock::time_point now, bool force);

  const RelayOptions options_;
  const DeliverFn deliver_;
  std::shared_ptr<Stats> stats_ = std::make_shared<Stats>();

  std::mutex mu_;
  std::condition_variable_any changed_;  // work for the delivery loop, room for Take
  std::unique_ptr<Store> store_;
  bool store_failed_ = false;            // store_ takes no appends until reopen_at_
  std::uint64_t earlier_documents_ = 0;  // what Open found, reported by Start
  Clock::time_point reopen_at_{};        // when an unusable store is tried again
  bool store_error_logged_ = false;
  std::uint64_t dropped_best_effort_ = 0;  // documents dropped without being kept

  // Documents passed on in memory, oldest first: a ring of reused buffers.
  std::vector<std::string> memory_;
  std::size_t memory_head_ = 0;
  std::size_t memory_count_ = 0;

  // The document the delivery loop is sending.
  bool in_flight_ = false;
  Clock::time_point in_flight_since_{};
  bool in_flight_from_memory_ = false;
  std::optional<RecordRef> in_flight_ref_;  // where it is kept, if it is

  bool outage_ = false;
  Clock::time_point outage_began_{};
  std::uint64_t kept_in_outage_ = 0;
  std::uint64_t dropped_at_outage_ = 0;  // DroppedTotal() when the outage began
  std::uint64_t best_effort_at_outage_ = 0;
  Clock::duration backoff_;
  Clock::time_point next_attempt_{};
  std::minstd_rand jitter_;

  WorkerThread delivery_;
};

}  // namespace korvane::outbox
