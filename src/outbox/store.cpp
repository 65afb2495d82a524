#include "outbox/store.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "common/crc32.hpp"

namespace korvane::outbox {
namespace {

constexpr std::string_view kRecordMagic = "KOBX";
constexpr std::string_view kCursorMagic = "KOCU";
constexpr std::string_view kSegmentSuffix = ".seg";
constexpr std::string_view kCursorName = "cursor";
constexpr std::string_view kLockName = "lock";
// A wall clock further than this from where the monotonic one puts it has been stepped.
constexpr std::chrono::milliseconds kClockStep{1000};
constexpr std::size_t kSegmentDigits = 16;
constexpr std::size_t kCursorBytes = 24;
// A record claiming more is damage, whatever the cap: documents are a few kilobytes.
constexpr std::uint32_t kMaxPayload = 16 * 1024 * 1024;
// Bytes read at a time while looking for the next record after damage.
constexpr std::size_t kScanWindow = 64 * 1024;

void PutLE(char* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFFU);
}

std::uint64_t GetLE(const char* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

// "000000000000002a.seg" -> 42.
std::optional<std::uint64_t> SegmentSeq(std::string_view name) {
  if (name.size() != kSegmentDigits + kSegmentSuffix.size() || !name.ends_with(kSegmentSuffix)) {
    return std::nullopt;
  }
  std::uint64_t seq = 0;
  const char* end = name.data() + kSegmentDigits;
  // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): from_chars is given the end.
  const auto parsed = std::from_chars(name.data(), end, seq, 16);
  if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
  return seq;
}

}  // namespace

bool IsStoreFileName(std::string_view name) noexcept {
  return name == kCursorName || name == kLockName || SegmentSeq(name).has_value();
}

Store::Store(std::string dir, StoreOptions options)
    : dir_(std::move(dir)),
      options_(std::move(options)),
      files_(options_.files != nullptr ? *options_.files : PosixFiles()),
      // A sixteenth of the cap per segment: dropping the oldest loses little at a time.
      segment_bytes_(std::clamp<std::uint64_t>(options_.max_bytes / 16, 4 * 1024, 4 << 20)),
      max_record_bytes_(std::min<std::uint64_t>(options_.max_bytes / 4, kMaxPayload)),
      stats_(options_.stats ? options_.stats : std::make_shared<Stats>()) {}

Result<std::unique_ptr<Store>> Store::Open(std::string directory, StoreOptions options) {
  options.max_bytes = std::max(options.max_bytes, kMinMaxBytes);
  std::unique_ptr<Store> store(new Store(std::move(directory), std::move(options)));
  if (auto loaded = store->Load(); !loaded) return Fail(loaded.error());
  return store;
}

Store::~Store() {
  // Nobody is left to tell: an owner that cares calls Sync() first; the next Open reads what
  // reached the disk.
  (void)Sync();
  CloseReader();
  if (writer_ >= 0) (void)files_.Close(writer_);
  if (cursor_handle_ >= 0) (void)files_.Close(cursor_handle_);
  if (lock_ >= 0) (void)files_.Close(lock_);  // last: the directory is free once all is written
}

std::string Store::SegmentPath(std::uint64_t seq) const {
  return fmt::format("{}/{:016x}{}", dir_, seq, kSegmentSuffix);
}

std::string Store::CursorPath() const { return fmt::format("{}/{}", dir_, kCursorName); }

Status Store::Load() {
  if (auto made = files_.MakeDirectory(dir_); !made) return made;
  auto lock = files_.Lock(fmt::format("{}/{}", dir_, kLockName));
  if (!lock) {
    if (lock.error().Is(kErrLocked)) {
      return Fail(Error::Wrap(fmt::format("outbox directory {} is in use", dir_), lock.error()));
    }
    return Fail(lock.error());
  }
  lock_ = *lock;
  auto names = files_.List(dir_);
  if (!names) return Fail(names.error());

  std::vector<std::uint64_t> seqs;
  for (const auto& name : *names) {
    if (auto seq = SegmentSeq(name)) seqs.push_back(*seq);
  }
  std::sort(seqs.begin(), seqs.end());
  if (!seqs.empty()) next_seq_ = seqs.back() + 1;

  // Where delivery stopped last time; without a valid cursor, from the start.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cursor;
  if (auto h = files_.Open(CursorPath(), OpenMode::kRead)) {
    std::array<char, kCursorBytes> raw{};
    auto n = files_.ReadAt(*h, 0, raw);
    (void)files_.Close(*h);  // read only: closing loses nothing
    if (n && *n == kCursorBytes && std::string_view(raw.data(), 4) == kCursorMagic &&
        GetLE(raw.data() + 20, 4) == CRC32(std::string_view(raw.data(), 20))) {
      cursor.emplace(GetLE(raw.data() + 4, 8), GetLE(raw.data() + 12, 8));
    }
  }

  for (const std::uint64_t seq : seqs) {
    const std::string path = SegmentPath(seq);
    if (cursor && seq < cursor->first) {  // delivered before the last stop
      // Left behind, it is removed again at the next start.
      (void)files_.Remove(path);
      continue;
    }
    auto h = files_.Open(path, OpenMode::kRead);
    if (!h) continue;  // unreadable: left alone, neither counted nor served
    Segment seg{.seq = seq, .first_steady = std::nullopt};
    std::uint64_t start = 0;
    bool ok = true;
    if (auto size = files_.Size(*h)) {
      seg.size = *size;
    } else {
      ok = false;
    }
    if (ok && cursor && seq == cursor->first) start = std::min(cursor->second, seg.size);
    for (std::uint64_t at = start; ok;) {
      auto found = FindValid(*h, at, seg.size);
      if (!found) ok = false;
      if (!ok || !*found) break;
      if (seg.records++ == 0) seg.first_stamp = (*found)->stamp;
      at = (*found)->offset + kRecordHeaderBytes + (*found)->length;
    }
    (void)files_.Close(*h);  // read only: closing loses nothing
    if (!ok) continue;
    if (seg.records == 0) {  // nothing left to deliver: what remains is damage
      if (seg.size > start) stats_->dropped_corrupt.fetch_add(1, std::memory_order_relaxed);
      (void)files_.Remove(path);  // left behind, it is found empty again at the next start
      continue;
    }
    if (segments_.empty()) cursor_offset_ = start;
    segments_.push_back(seg);
    documents_ += seg.records;
    bytes_ += seg.size;
  }
  cursor_dirty_ = !segments_.empty() && (!cursor || cursor->first != segments_.front().seq ||
                                         cursor->second != cursor_offset_);
  // A stale cursor left behind points at no segment and is ignored.
  if (segments_.empty()) (void)files_.Remove(CursorPath());
  MakeRoom(0);  // a cap lowered since the last run holds at once
  RefreshOldest();
  Publish();
  return {};
}

Result<bool> Store::ValidAt(int fd, std::uint64_t offset, std::uint64_t size, Found& found) {
  if (offset + kRecordHeaderBytes > size) return false;
  buffer_.resize(kRecordHeaderBytes);
  auto n = files_.ReadAt(fd, offset, buffer_);
  if (!n) return Fail(n.error());
  if (*n < kRecordHeaderBytes || std::string_view(buffer_.data(), 4) != kRecordMagic) return false;
  const auto length = static_cast<std::uint32_t>(GetLE(buffer_.data() + 4, 4));
  if (length > kMaxPayload || offset + kRecordHeaderBytes + length > size) return false;
  const auto stamp = static_cast<std::int64_t>(GetLE(buffer_.data() + 8, 8));
  const auto crc = static_cast<std::uint32_t>(GetLE(buffer_.data() + 16, 4));
  buffer_.resize(kRecordHeaderBytes + length);
  n = files_.ReadAt(fd, offset + kRecordHeaderBytes,
                    std::span<char>(buffer_.data() + kRecordHeaderBytes, length));
  if (!n) return Fail(n.error());
  if (*n < length) return false;
  std::uint32_t actual = CRC32(std::string_view(buffer_.data() + 4, 12));
  actual = CRC32(std::string_view(buffer_.data() + kRecordHeaderBytes, length), actual);
  if (actual != crc) return false;
  found = Found{.offset = offset, .length = length, .stamp = stamp};
  return true;
}

Result<std::optional<Store::Found>> Store::FindValid(int fd, std::uint64_t offset,
                                                     std::uint64_t size) {
  Found found;
  auto valid = ValidAt(fd, offset, size, found);
  if (!valid) return Fail(valid.error());
  if (*valid) return found;
  // Damage: look for the next magic whose record checks out.
  std::string window(kScanWindow, '\0');
  for (std::uint64_t at = offset + 1; at + kRecordHeaderBytes <= size;) {
    auto n = files_.ReadAt(fd, at, window);
    if (!n) return Fail(n.error());
    const std::string_view seen(window.data(), *n);
    for (std::size_t pos = seen.find(kRecordMagic); pos != std::string_view::npos;
         pos = seen.find(kRecordMagic, pos + 1)) {
      valid = ValidAt(fd, at + pos, size, found);
      if (!valid) return Fail(valid.error());
      if (*valid) return found;
    }
    if (*n < kRecordMagic.size()) break;
    // Overlap by the magic's length less one, so a magic across two windows is seen.
    at += *n - (kRecordMagic.size() - 1);
  }
  return std::nullopt;
}

Result<int> Store::ReadHandle(const Segment& segment) {
  if (reader_ >= 0 && reader_seq_ == segment.seq) return reader_;
  CloseReader();
  auto h = files_.Open(SegmentPath(segment.seq), OpenMode::kRead);
  if (!h) return Fail(h.error());
  reader_ = *h;
  reader_seq_ = segment.seq;
  return reader_;
}

void Store::CloseReader() {
  if (reader_ >= 0) (void)files_.Close(reader_);  // read only: closing loses nothing
  reader_ = -1;
}

std::optional<RecordRef> Store::Peek(std::string& out) {
  while (!segments_.empty()) {
    Segment& head = segments_.front();
    const bool writing = writer_ >= 0 && segments_.size() == 1;
    if (cursor_offset_ >= head.size) {
      if (!writing) {
        DropHead(false);
        continue;
      }
      // Everything written has been read: whatever the count still says was damage.
      documents_ -= std::min(documents_, head.records);
      head.records = 0;
      SettleHead();
      RefreshOldest();
      Publish();
      return std::nullopt;
    }
    auto fd = ReadHandle(head);
    Result<std::optional<Found>> found =
        fd ? FindValid(*fd, cursor_offset_, head.size) : Fail(fd.error());
    if (!found) {  // the segment cannot be read: skip it whole
      stats_->dropped_io.fetch_add(head.records, std::memory_order_relaxed);
      head.records = 0;
      DropHead(false);
      continue;
    }
    if (!*found || (*found)->offset != cursor_offset_) {
      stats_->dropped_corrupt.fetch_add(1, std::memory_order_relaxed);
      cursor_offset_ = *found ? (*found)->offset : head.size;
      cursor_dirty_ = true;
      if (!dirty_since_) dirty_since_ = std::chrono::steady_clock::now();
      if (!*found) continue;
    }
    const Found& f = **found;
    out.assign(buffer_.data() + kRecordHeaderBytes, f.length);
    SetOldest(head, f.stamp);
    Publish();
    return RecordRef{
        .segment = head.seq, .offset = f.offset, .length = f.length, .stamp_unix_ms = f.stamp};
  }
  return std::nullopt;
}

void Store::Ack(const RecordRef& ref) {
  if (segments_.empty()) return;
  Segment& head = segments_.front();
  if (ref.segment != head.seq || ref.offset != cursor_offset_) return;
  cursor_offset_ = ref.offset + kRecordHeaderBytes + ref.length;
  if (head.records > 0) {
    --head.records;
    --documents_;
  }
  cursor_dirty_ = true;
  if (!dirty_since_) dirty_since_ = std::chrono::steady_clock::now();
  SettleHead();
  RefreshOldest();
  Publish();
}

void Store::SettleHead() {
  while (!segments_.empty() && cursor_offset_ >= segments_.front().size) {
    const bool writing = writer_ >= 0 && segments_.size() == 1;
    if (writing && segments_.front().records > 0) break;
    DropHead(false);
  }
  if (segments_.empty()) RemoveAll();
}

void Store::DropHead(bool count_as_cap) {
  const Segment head = segments_.front();
  if (count_as_cap) stats_->dropped_cap.fetch_add(head.records, std::memory_order_relaxed);
  documents_ -= std::min(documents_, head.records);
  bytes_ -= std::min(bytes_, head.size);
  if (reader_ >= 0 && reader_seq_ == head.seq) CloseReader();
  if (writer_ >= 0 && segments_.size() == 1) {
    (void)files_.Close(writer_);  // its segment is removed next: nothing in it is wanted
    writer_ = -1;
    writer_dirty_ = false;
  }
  // Left behind, it is older than the cursor and removed at the next start.
  (void)files_.Remove(SegmentPath(head.seq));
  dir_dirty_ = true;
  segments_.erase(segments_.begin());
  cursor_offset_ = 0;
  cursor_dirty_ = !segments_.empty();
  if (segments_.empty()) RemoveAll();
  RefreshOldest();
}

void Store::RemoveAll() {
  // Nothing is kept any more: a cursor left behind points at no segment and is ignored.
  if (cursor_handle_ >= 0) (void)files_.Close(cursor_handle_);
  cursor_handle_ = -1;
  (void)files_.Remove(CursorPath());
  cursor_dirty_ = false;
  writer_dirty_ = false;
  documents_ = 0;
  bytes_ = 0;
}

void Store::RefreshOldest() {
  if (segments_.empty() || documents_ == 0) {
    oldest_ms_ = 0;
    oldest_steady_ns_ = 0;
    return;
  }
  const Segment& head = segments_.front();
  if (cursor_offset_ == 0 || head.records == 0) {
    SetOldest(head, head.first_stamp);
    return;
  }
  // The header of the next record; its CRC is checked when it is read.
  auto fd = ReadHandle(head);
  if (!fd) return;
  std::array<char, kRecordHeaderBytes> raw{};
  auto n = files_.ReadAt(*fd, cursor_offset_, raw);
  if (n && *n == raw.size() && std::string_view(raw.data(), 4) == kRecordMagic) {
    SetOldest(head, static_cast<std::int64_t>(GetLE(raw.data() + 8, 8)));
  }
}

void Store::SetOldest(const Segment& segment, std::int64_t stamp) {
  oldest_ms_ = stamp;
  oldest_steady_ns_ = 0;
  if (segment.first_steady) {
    const auto kept =
        *segment.first_steady + std::chrono::milliseconds(stamp - segment.first_stamp);
    oldest_steady_ns_ =
        std::chrono::duration_cast<std::chrono::nanoseconds>(kept.time_since_epoch()).count();
  }
}

void Store::Publish() {
  stats_->documents.store(documents_, std::memory_order_relaxed);
  stats_->bytes.store(bytes_, std::memory_order_relaxed);
  stats_->oldest_unix_ms.store(documents_ == 0 ? 0 : oldest_ms_, std::memory_order_relaxed);
  stats_->oldest_steady_ns.store(documents_ == 0 ? 0 : oldest_steady_ns_,
                                 std::memory_order_relaxed);
}

void Store::MakeRoom(std::uint64_t needed) {
  while (!segments_.empty() && bytes_ + needed > options_.max_bytes) DropHead(true);
}

Status Store::StartSegment() {
  if (writer_ >= 0) {
    // Best effort for the full segment: its records carry their own checks, and a torn tail is
    // found and dropped when the store is next opened.
    if (writer_dirty_) (void)files_.Sync(writer_);
    (void)files_.Close(writer_);
    writer_ = -1;
    writer_dirty_ = false;
  }
  const std::uint64_t seq = next_seq_;
  auto h = files_.Open(SegmentPath(seq), OpenMode::kCreate);
  if (!h) return Fail(h.error());
  if (auto cut = files_.Truncate(*h, 0); !cut) {  // a stray file of that name
    // The truncation's error is the one reported.
    (void)files_.Close(*h);
    return cut;
  }
  ++next_seq_;
  writer_ = *h;
  segments_.push_back(Segment{.seq = seq, .first_steady = std::nullopt});
  if (segments_.size() == 1) {
    cursor_offset_ = 0;
    cursor_dirty_ = true;
  }
  dir_dirty_ = true;
  return {};
}

Result<std::optional<RecordRef>> Store::Append(std::string_view payload,
                                               std::chrono::steady_clock::time_point now) {
  if (payload.size() > max_record_bytes_) {
    stats_->dropped_cap.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  const std::uint64_t needed = kRecordHeaderBytes + payload.size();
  MakeRoom(needed);
  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                         options_.wall_clock().time_since_epoch())
                         .count();
  if (writer_ < 0 || segments_.back().size >= segment_bytes_ || WallClockStepped(stamp, now)) {
    if (auto started = StartSegment(); !started) return Fail(started.error());
  }
  buffer_.resize(kRecordHeaderBytes);
  std::memcpy(buffer_.data(), kRecordMagic.data(), 4);
  PutLE(buffer_.data() + 4, payload.size(), 4);
  PutLE(buffer_.data() + 8, static_cast<std::uint64_t>(stamp), 8);
  std::uint32_t crc = CRC32(std::string_view(buffer_.data() + 4, 12));
  crc = CRC32(payload, crc);
  PutLE(buffer_.data() + 16, crc, 4);
  buffer_.append(payload);

  Segment& seg = segments_.back();
  if (auto written = files_.WriteAt(writer_, seg.size, buffer_); !written) {
    // Leave no partial record behind; if even that fails, the next append starts afresh.
    if (!files_.Truncate(writer_, seg.size)) {
      (void)files_.Close(writer_);  // the write's error is the one reported
      writer_ = -1;
      writer_dirty_ = false;
    }
    return Fail(written.error());
  }
  const RecordRef ref{.segment = segments_.back().seq,
                      .offset = segments_.back().size,
                      .length = static_cast<std::uint32_t>(payload.size()),
                      .stamp_unix_ms = stamp};
  seg.size += needed;
  if (seg.records++ == 0) {
    seg.first_stamp = stamp;
    seg.first_steady = now;
  }
  bytes_ += needed;
  if (documents_++ == 0) SetOldest(seg, stamp);
  writer_dirty_ = true;
  if (!dirty_since_) dirty_since_ = now;
  Publish();
  return ref;
}

std::optional<std::chrono::steady_clock::time_point> Store::SyncDeadline() const noexcept {
  if (!dirty_since_) return std::nullopt;
  return *dirty_since_ + options_.sync_interval;
}

Status Store::SyncIfDue(std::chrono::steady_clock::time_point now) {
  const auto deadline = SyncDeadline();
  if (!deadline || now < *deadline) return {};
  return Sync();
}

Status Store::WriteCursor() {
  if (cursor_handle_ < 0) {
    auto h = files_.Open(CursorPath(), OpenMode::kCreate);
    if (!h) return Fail(h.error());
    cursor_handle_ = *h;
    if (auto synced = files_.SyncDirectory(dir_); !synced) return synced;
  }
  std::array<char, kCursorBytes> raw{};
  std::memcpy(raw.data(), kCursorMagic.data(), 4);
  PutLE(raw.data() + 4, segments_.front().seq, 8);
  PutLE(raw.data() + 12, cursor_offset_, 8);
  PutLE(raw.data() + 20, CRC32(std::string_view(raw.data(), 20)), 4);
  if (auto written = files_.WriteAt(cursor_handle_, 0, raw); !written) return written;
  return files_.Sync(cursor_handle_);
}

bool Store::WallClockStepped(std::int64_t stamp, std::chrono::steady_clock::time_point now) const {
  if (writer_ < 0 || segments_.empty() || !segments_.back().first_steady) return false;
  const Segment& last = segments_.back();
  const auto expected =
      last.first_stamp +
      std::chrono::duration_cast<std::chrono::milliseconds>(now - *last.first_steady).count();
  return stamp > expected + kClockStep.count() || stamp < expected - kClockStep.count();
}

Status Store::Check() {
  if (lock_ < 0) return {};
  auto linked = files_.Linked(lock_);
  if (!linked) return Fail(linked.error());
  if (!*linked) return Fail(Errorf("outbox directory {} was removed", dir_));
  return {};
}

Status Store::Sync() {
  // Nothing is written into files that are no longer in the directory.
  Status result = Check();
  if (writer_ >= 0 && writer_dirty_ && result) {
    if (auto synced = files_.Sync(writer_); synced) {
      writer_dirty_ = false;
    } else {
      result = synced;
    }
  }
  if (dir_dirty_ && result) {
    if (auto synced = files_.SyncDirectory(dir_); synced) {
      dir_dirty_ = false;
    } else {
      result = synced;
    }
  }
  if (cursor_dirty_ && !segments_.empty() && result) {
    if (auto written = WriteCursor(); written) {
      cursor_dirty_ = false;
    } else {
      result = written;
    }
  }
  // On failure, the next try comes one interval later rather than at once.
  dirty_since_.reset();
  if (!result) dirty_since_ = std::chrono::steady_clock::now();
  return result;
}

}  // namespace korvane::outbox
