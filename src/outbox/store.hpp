#pragma once

// A durable first-in-first-out log of opaque records in one directory, for documents that
// could not be delivered at once.
//
//   auto store = outbox::Store::Open("/var/lib/korvane/outbox", {.max_bytes = 64 << 20});
//   if (!(*store)->Append(document, steady_clock::now())) return;  // kept, synced in sync_interval
//   std::string body;
//   if (auto next = (*store)->Peek(body)) {                // the oldest record not acknowledged
//     if (Deliver(body)) (*store)->Ack(*next);             // gone for good
//   }
//   if (!(*store)->SyncIfDue(steady_clock::now())) return;  // call at SyncDeadline()
//
// On disk: segment files "<16 hex digits>.seg", numbered in order of writing, each a run of
// records [magic "KOBX"][length u32][stamp i64 ms][CRC-32 u32][payload], numbers little-endian,
// the CRC over length, stamp and payload; and "cursor", where the next record to deliver starts
// (segment, offset, CRC); and "lock", an empty file that one store at a time holds (flock) for as
// long as it is open; it stays behind. Appends go to the newest segment with one write each; data
// and cursor are made durable (fdatasync) at most sync_interval after they change, not per record.
// A segment is removed once every record in it has been acknowledged, so a store whose records are
// all delivered leaves no file behind but the empty lock. Each opening starts a new segment, and so
// does a step of the wall clock (by more than a second against the monotonic one): within a segment
// written by this store, stamps and the monotonic clock advance together, which gives each record
// kept in this run its monotonic age.
//
// Damage never stops the store: a record whose header or CRC does not match is skipped up to
// the next valid record (found by its magic and CRC) and counted once in Stats::dropped_corrupt;
// an unreadable segment is skipped whole (its records in dropped_io); a damaged or missing
// cursor means starting at the oldest segment (records may be delivered twice, never lost).
// At max_bytes (every segment file counted) the oldest segments are removed to make room, their
// undelivered records counted in dropped_cap; the cap also holds on opening. Reading streams one
// record at a time: memory does not grow with the backlog.
// The directory can vanish under the store (removed, or replaced): Check() and Sync() say so,
// and the store cannot be used any more; a new Open makes the directory again.
// Thread-safety: a Store belongs to one thread at a time (callers lock around it); Counts()
// figures are published to a Stats that any thread may read.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "outbox/files.hpp"

namespace korvane::outbox {

// The smallest cap accepted: a few segments of a few documents each.
inline constexpr std::uint64_t kMinMaxBytes = 64 * 1024;
inline constexpr std::uint64_t kDefaultMaxBytes = 64ULL * 1024 * 1024;
// Bytes a record takes on disk beyond its payload.
inline constexpr std::size_t kRecordHeaderBytes = 20;

// What the store holds and what it lost, readable from any thread (the metrics scrape).
struct Stats {
  std::atomic<std::uint64_t> documents{0};      // records kept and not yet acknowledged
  std::atomic<std::uint64_t> bytes{0};          // size of all segment files
  std::atomic<std::int64_t> oldest_unix_ms{0};  // stamp of the oldest kept record; 0: none
  // When the oldest kept record was kept, on the monotonic clock (nanoseconds since its epoch);
  // 0: none, or a record from an earlier run (only its stamp tells its age).
  std::atomic<std::int64_t> oldest_steady_ns{0};
  std::atomic<std::uint64_t> sent{0};  // records delivered out of the store
  std::atomic<std::uint64_t> dropped_cap{0};
  std::atomic<std::uint64_t> dropped_corrupt{0};
  std::atomic<std::uint64_t> dropped_io{0};
};

struct StoreOptions {
  std::uint64_t max_bytes = kDefaultMaxBytes;  // at least kMinMaxBytes
  std::chrono::steady_clock::duration sync_interval = std::chrono::seconds(1);
  WallClock wall_clock = SystemWallClock();  // stamps records (their age survives restarts)
  Files* files = nullptr;                    // null: PosixFiles()
  std::shared_ptr<Stats> stats{};            // null: a Stats of the store's own
};

// The name of each file a store may have in its directory ("<16 hex digits>.seg", "cursor",
// "lock"); any other file is not the store's.
bool IsStoreFileName(std::string_view name) noexcept;

// Where a record starts; given by Peek, handed back to Ack.
struct RecordRef {
  std::uint64_t segment = 0;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;  // of the payload
  std::int64_t stamp_unix_ms = 0;
};

class Store {
 public:
  // Makes the directory when missing (its parent must exist), takes its lock, reads what an
  // earlier run kept and enforces the cap. Fails when the directory cannot be made, listed or
  // written, and when another store holds its lock (the error then wraps kErrLocked and names
  // the directory and the holder's process id).
  static Result<std::unique_ptr<Store>> Open(std::string directory, StoreOptions options = {});

  // Syncs what is pending; errors are ignored here (call Sync() first to see them).
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Keeps `payload` behind every record kept so far and tells where. A failed write leaves the
  // store as it was before the call. A payload larger than a quarter of max_bytes is not kept:
  // counted in dropped_cap, and nothing is returned.
  Result<std::optional<RecordRef>> Append(std::string_view payload,
                                          std::chrono::steady_clock::time_point now);

  // The oldest record not yet acknowledged, its payload copied into `out`; nothing when the
  // store holds none. Damaged records on the way are skipped and counted.
  std::optional<RecordRef> Peek(std::string& out);

  // Marks the record `ref` (from Peek) delivered; nothing when it is no longer the oldest (the
  // cap removed it meanwhile). Removes segments that hold nothing undelivered.
  void Ack(const RecordRef& ref);

  bool Empty() const noexcept { return documents_ == 0; }
  std::uint64_t Documents() const noexcept { return documents_; }
  std::uint64_t Bytes() const noexcept { return bytes_; }

  // When SyncIfDue next has work; nothing when all is durable.
  std::optional<std::chrono::steady_clock::time_point> SyncDeadline() const noexcept;
  // Syncs when SyncDeadline() has come.
  Status SyncIfDue(std::chrono::steady_clock::time_point now);
  // Makes every appended record and the cursor durable now.
  Status Sync();

  // Fails once the directory is no longer the one opened (removed, or replaced): what the store
  // holds is gone.
  Status Check();

  const std::string& Directory() const noexcept { return dir_; }
  const std::shared_ptr<Stats>& StatsRef() const noexcept { return stats_; }

 private:
  struct Segment {
    std::uint64_t seq = 0;
    std::uint64_t size = 0;     // bytes in the file
    std::uint64_t records = 0;  // valid records not yet acknowledged
    std::int64_t first_stamp = 0;
    // Written by this store: when its first record was appended, on the monotonic clock.
    std::optional<std::chrono::steady_clock::time_point> first_steady;
  };
  struct Found {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::int64_t stamp = 0;
  };

  Store(std::string dir, StoreOptions options);
  Status Load();
  std::string SegmentPath(std::uint64_t seq) const;
  std::string CursorPath() const;
  // The first valid record at or after `offset` in the open segment `fd` of `size` bytes.
  Result<std::optional<Found>> FindValid(int fd, std::uint64_t offset, std::uint64_t size);
  Result<bool> ValidAt(int fd, std::uint64_t offset, std::uint64_t size, Found& found);
  Result<int> ReadHandle(const Segment& segment);
  void CloseReader();
  void DropHead(bool count_as_cap);
  // Drops the oldest segments until `needed` more bytes fit under the cap.
  void MakeRoom(std::uint64_t needed);
  Status StartSegment();
  // True when the wall clock has moved against the monotonic one since the segment appended to
  // was started: the next record starts a new segment.
  bool WallClockStepped(std::int64_t stamp, std::chrono::steady_clock::time_point now) const;
  void SettleHead();
  void RefreshOldest();
  // Sets the oldest record's stamp, and its monotonic time when it was kept in this run.
  void SetOldest(const Segment& segment, std::int64_t stamp);
  void Publish();
  Status WriteCursor();
  void RemoveAll();

  const std::string dir_;
  const StoreOptions options_;
  Files& files_;
  const std::uint64_t segment_bytes_;
  const std::uint64_t max_record_bytes_;
  std::shared_ptr<Stats> stats_;

  std::vector<Segment> segments_;  // oldest first; the last is the one appended to, if open
  int writer_ = -1;                // handle of the last segment while it is appended to
  bool writer_dirty_ = false;
  int reader_ = -1;  // handle of the head segment while it is read
  std::uint64_t reader_seq_ = 0;
  std::uint64_t cursor_offset_ = 0;  // within segments_.front()
  bool cursor_dirty_ = false;
  bool dir_dirty_ = false;
  int cursor_handle_ = -1;
  int lock_ = -1;  // the directory's lock, held while the store is open
  std::optional<std::chrono::steady_clock::time_point> dirty_since_;
  std::uint64_t documents_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t next_seq_ = 1;
  std::int64_t oldest_ms_ = 0;
  std::int64_t oldest_steady_ns_ = 0;
  std::string buffer_;  // one record being written or checked
};

}  // namespace korvane::outbox
