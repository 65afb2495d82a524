/*
 * Exercises the on-disk queue directly, without a relay: appending, peeking, acknowledging,
 * syncing, and opening again over what an earlier store left. Many tests fill a store in an inner
 * scope, let the end of the scope close it, sometimes alter the files, then open a second store on
 * the same directory and drain it. The scope matters because a directory admits one store at a
 * time. Time is passed in or injected as a clock, so no test sleeps, and FullDisk supplies the
 * failing writes. Losses are checked through the counters in the shared statistics.
 */
#include "outbox/store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "outbox/full_disk.hpp"
#include "outbox/metrics.hpp"
#include "support/disk_usage.hpp"
#include "support/process.hpp"

namespace korvane::outbox {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testsupport::DiskBytes;
using testsupport::TempDir;

// Yields exactly `size` bytes unless that is too small for the frame. Doc(7) has a 14-byte start,
// 84 times x and the closing two bytes, 100 in all; the damage tests compute record offsets from
// this length.
std::string Doc(int i, std::size_t size = 100) {
  std::string doc = "{\"n\":" + std::to_string(i) + ",\"pad\":\"";
  doc.resize(std::max(size, doc.size() + 2), 'x');
  doc.replace(doc.size() - 2, 2, "\"}");
  return doc;
}

std::vector<fs::path> Segments(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".seg") out.push_back(e.path());
  }
  // A directory iterator has no defined order. Segment names are hex numbers of fixed width, so
  // sorting by name sorts by number.
  std::sort(out.begin(), out.end());
  return out;
}

// Takes every record out in order, acknowledging each.
std::vector<std::string> Drain(Store& store) {
  std::vector<std::string> out;
  std::string body;
  while (auto ref = store.Peek(body)) {
    out.push_back(body);
    // Without the acknowledgement Peek would return the same record again and the loop would never
    // end.
    store.Ack(*ref);
  }
  return out;
}

std::unique_ptr<Store> OpenOrDie(const fs::path& dir, StoreOptions options = {}) {
  auto store = Store::Open(dir.string(), std::move(options));
  EXPECT_TRUE(store.has_value()) << store.error().Text();
  return std::move(*store);
}

TEST(Store, ReplaysInOrderAndLeavesNoFileOnceAllAreDelivered) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "outbox";
  auto store = OpenOrDie(dir, {.max_bytes = 256 * 1024});
  EXPECT_EQ(DiskBytes(dir), 0U) << "opening writes nothing";

  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {  // several segments
    expected.push_back(Doc(i));
    ASSERT_TRUE(store->Append(expected.back(), steady_clock::now()));
  }
  EXPECT_EQ(store->Documents(), 300U);
  EXPECT_GT(Segments(dir).size(), 1U);
  // Nothing has been acknowledged yet and the lock file is empty, so the segments account for all
  // bytes on disk.
  EXPECT_EQ(store->Bytes(), DiskBytes(dir));
  ASSERT_TRUE(store->Sync());

  EXPECT_EQ(Drain(*store), expected);
  EXPECT_TRUE(store->Empty());
  ASSERT_TRUE(store->Sync());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"lock"}) << "no file left behind but the empty lock";
  EXPECT_EQ(store->StatsRef()->bytes.load(), 0U);
}

TEST(Store, PeekWithoutAckGivesTheSameRecordAgain) {
  TempDir tmp;
  auto store = OpenOrDie(tmp.Path() / "o");
  ASSERT_TRUE(store->Append("a", steady_clock::now()));
  ASSERT_TRUE(store->Append("b", steady_clock::now()));
  std::string body;
  auto first = store->Peek(body);
  ASSERT_TRUE(first);
  EXPECT_EQ(body, "a");
  ASSERT_TRUE(store->Peek(body));
  EXPECT_EQ(body, "a");
  store->Ack(*first);
  store->Ack(*first);  // a stale reference changes nothing
  ASSERT_TRUE(store->Peek(body));
  EXPECT_EQ(body, "b");
  EXPECT_EQ(store->Documents(), 1U);
}

TEST(Store, ReopeningResumesAfterTheLastAcknowledgedRecord) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "o";
  {
    auto store = OpenOrDie(dir);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(store->Append(Doc(i), steady_clock::now()));
    std::string body;
    // Acknowledges records 0 to 3, which leaves 6 of the 10 and makes Doc(4) the first to come
    // back.
    for (int i = 0; i < 4; ++i) store->Ack(*store->Peek(body));
  }  // closing syncs data and cursor
  auto store = OpenOrDie(dir);
  EXPECT_EQ(store->Documents(), 6U);
  auto rest = Drain(*store);
  ASSERT_EQ(rest.size(), 6U);
  EXPECT_EQ(rest.front(), Doc(4));
  EXPECT_EQ(rest.back(), Doc(9));
}

TEST(Store, AppendsAfterReopeningComeBehindWhatWasKept) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "o";
  {
    auto store = OpenOrDie(dir);
    ASSERT_TRUE(store->Append("old", steady_clock::now()));
  }
  auto store = OpenOrDie(dir);
  ASSERT_TRUE(store->Append("new", steady_clock::now()));
  EXPECT_EQ(Drain(*store), (std::vector<std::string>{"old", "new"}));
}

TEST(Store, AtTheCapTheOldestGoFirstAndAreCounted) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "o";
  auto store = OpenOrDie(dir, {.max_bytes = kMinMaxBytes});
  constexpr int kCount = 400;  // about 400 KiB through a 64 KiB cap
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(store->Append(Doc(i, 1000), steady_clock::now()));
    // Checked after every append, not just at the end, because the cap must hold at each moment:
    // room is made by dropping old records as new ones arrive.
    ASSERT_LE(store->Bytes(), kMinMaxBytes);
    ASSERT_LE(DiskBytes(dir), kMinMaxBytes);
  }
  const auto& stats = *store->StatsRef();
  EXPECT_GT(stats.dropped_cap.load(), 0U);
  // Every document is either still held or counted as dropped, exactly once; a miscount in either
  // direction breaks the sum.
  EXPECT_EQ(stats.dropped_cap.load() + store->Documents(), static_cast<std::uint64_t>(kCount));

  auto kept = Drain(*store);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), Doc(kCount - 1, 1000)) << "the newest survive";
  // What is kept must be an unbroken run up to the newest: with 50 records left, the first has to
  // be number 350 and the rest follow one by one.
  const int first = kCount - static_cast<int>(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], Doc(first + int(i), 1000));
}

TEST(Store, TheCapHoldsAcrossReopeningWithASmallerOne) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "o";
  {
    auto store = OpenOrDie(dir, {.max_bytes = 1024 * 1024});
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(store->Append(Doc(i, 1000), steady_clock::now()));
  }
  ASSERT_GT(DiskBytes(dir), kMinMaxBytes);
  auto store = OpenOrDie(dir, {.max_bytes = kMinMaxBytes});
  // Measured before any append, so it is opening itself that has to bring the directory under the
  // smaller cap.
  EXPECT_LE(DiskBytes(dir), kMinMaxBytes);
  EXPECT_LE(store->Bytes(), kMinMaxBytes);
  EXPECT_EQ(store->StatsRef()->dropped_cap.load() + store->Documents(), 500U);
  EXPECT_EQ(Drain(*store).back(), Doc(499, 1000));
}

TEST(Store, ARecordLargerThanAQuarterOfTheCapIsNotKept) {
  TempDir tmp;
  auto store = OpenOrDie(tmp.Path() / "o", {.max_bytes = kMinMaxBytes});
  // One byte over the limit: with a cap of 65536 bytes, 16385.
  auto kept = store->Append(std::string(kMinMaxBytes / 4 + 1, 'x'), steady_clock::now());
  ASSERT_TRUE(kept);
  // Append has three outcomes: an error, true for kept, and false for a record turned away by the
  // rules. Being turned away is no error, but it does count as dropped.
  EXPECT_FALSE(*kept);
  EXPECT_TRUE(store->Empty());
  EXPECT_EQ(store->StatsRef()->dropped_cap.load(), 1U);
}

// Damage done to the files between two runs: every intact record is delivered, in order, and
// the damage is counted once.
struct Damage {
  const char* name;
  void (*apply)(const fs::path& segment);
  std::vector<int> delivered;  // of records 0..9
};

void Overwrite(const fs::path& file, std::uint64_t offset, const std::string& bytes) {
  // Opening for both reading and writing keeps the existing content, so the bytes are replaced in
  // place; opening for writing alone would empty the file first.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// As all records have this length, record i starts at i * kRecord within a single segment.
constexpr std::uint64_t kRecord = kRecordHeaderBytes + 100;  // Doc(i) is 100 bytes

// Each case names the records that must survive. Cutting half a record off the end costs number 9,
// and overwriting from 4 * kRecord + 40 hits the inside of number 4 only. Two zeroed neighbours, 2
// and 3, make one stretch of damage and so count once, not twice.
const Damage kDamages[] = {
    {"TornTail",
     [](const fs::path& seg) { fs::resize_file(seg, fs::file_size(seg) - kRecord / 2); },
     {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    {"PayloadOverwrittenInTheMiddle",
     [](const fs::path& seg) { Overwrite(seg, 4 * kRecord + 40, "garbage!"); },
     {0, 1, 2, 3, 5, 6, 7, 8, 9}},
    {"LengthOverwrittenInTheMiddle",
     [](const fs::path& seg) {
       // The explicit length is needed because the literal contains zero bytes; without it the
       // string would end after the first two.
       Overwrite(seg, 4 * kRecord + 4, std::string("\xff\xff\x00\x00", 4));
     },
     {0, 1, 2, 3, 5, 6, 7, 8, 9}},
    {"TwoRecordsZeroedInTheMiddle",
     [](const fs::path& seg) { Overwrite(seg, 2 * kRecord, std::string(2 * kRecord, '\0')); },
     {0, 1, 4, 5, 6, 7, 8, 9}},
    {"GarbageAppended",
     [](const fs::path& seg) {
       // Append mode puts the text behind record 9, so all ten records survive, yet the damage
       // still has to be counted.
       std::ofstream(seg, std::ios::app | std::ios::binary) << "KOBX then nothing that checks out";
     },
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"FirstRecordDamaged",
     [](const fs::path& seg) { Overwrite(seg, 0, "XXXX"); },
     {1, 2, 3, 4, 5, 6, 7, 8, 9}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class StoreDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(StoreDamage, IntactRecordsAreDeliveredAndTheDamageCountedOnce) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "o";
  {
    auto store = OpenOrDie(dir);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(store->Append(Doc(i), steady_clock::now()));
  }
  auto segments = Segments(dir);
  // The offsets in kDamages hold only if all ten records lie in one segment.
  ASSERT_EQ(segments.size(), 1U);
  GetParam().apply(segments.front());

  auto store = OpenOrDie(dir);
  std::vector<std::string> expected;
  for (int i : GetParam().delivered) expected.push_back(Doc(i));
  EXPECT_EQ(Drain(*store), expected);
  EXPECT_EQ(store->StatsRef()->dropped_corrupt.load(), 1U);
  EXPECT_TRUE(store->Empty());

  // What follows is unaffected.
  ASSERT_TRUE(store->Append("after", steady_clock::now()));
  EXPECT_EQ(Drain(*store), std::vector<std::string>{"after"});
}

// The generator turns the case name into part of the test name, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Damages, StoreDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(Store, DamageFoundWhileRunningIsSkippedAndTheStoreEmpties) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "o";
  auto store = OpenOrDie(dir);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->Append(Doc(i), steady_clock::now()));
  // Changes the third record behind the open store's back, after it has been counted as held.
  Overwrite(Segments(dir).front(), 2 * kRecord + 30, "flipped");  // the flash card's doing
  std::string body;
  for (int i = 0; i < 2; ++i) store->Ack(*store->Peek(body));
  // Two of three records were acknowledged and the last is unreadable, so Peek finds nothing. It
  // must also take the lost record off the count, or the store would never report itself empty.
  EXPECT_FALSE(store->Peek(body));
  EXPECT_TRUE(store->Empty()) << "the count follows what could be read";
  EXPECT_EQ(store->StatsRef()->dropped_corrupt.load(), 1U);
  ASSERT_TRUE(store->Append("next", steady_clock::now()));
  EXPECT_EQ(Drain(*store), std::vector<std::string>{"next"});
}

TEST(Store, ASegmentOfGarbageIsSkippedAndRemoved) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "o";
  {
    auto store = OpenOrDie(dir);
    ASSERT_TRUE(store->Append("kept", steady_clock::now()));
  }
  fs::create_directories(dir);
  // The name is a valid segment name, so the store has to look into the file; its 5000 bytes hold
  // no record and count as one damage.
  std::ofstream(dir / "0000000000000005.seg", std::ios::binary) << std::string(5000, '\x5a');
  auto store = OpenOrDie(dir);
  EXPECT_EQ(Drain(*store), std::vector<std::string>{"kept"});
  EXPECT_EQ(store->StatsRef()->dropped_corrupt.load(), 1U);
  EXPECT_FALSE(fs::exists(dir / "0000000000000005.seg"));
}

TEST(Store, ADamagedCursorMeansStartingOverNotLosing) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "o";
  {
    auto store = OpenOrDie(dir);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(store->Append(Doc(i), steady_clock::now()));
    std::string body;
    for (int i = 0; i < 3; ++i) store->Ack(*store->Peek(body));
  }
  ASSERT_TRUE(fs::exists(dir / "cursor"));
  // Spoils a single byte. The cursor recorded three acknowledgements, but without it the store
  // cannot tell, so 5 records come back and not 2.
  Overwrite(dir / "cursor", 10, "\x01");
  auto store = OpenOrDie(dir);
  auto all = Drain(*store);
  ASSERT_EQ(all.size(), 5U) << "delivered again rather than lost";
  EXPECT_EQ(all.front(), Doc(0));
}

TEST(Store, StampsComeFromTheInjectedWallClockAndSyncFollowsTheGivenTime) {
  TempDir tmp;
  std::chrono::system_clock::time_point wall{std::chrono::seconds(1'700'000'000)};
  auto store = OpenOrDie(tmp.Path() / "o",
                         {.sync_interval = milliseconds(500), .wall_clock = [&] { return wall; }});
  EXPECT_FALSE(store->SyncDeadline());
  const steady_clock::time_point t0{};
  ASSERT_TRUE(store->Append("a", t0));
  wall += std::chrono::seconds(5);
  ASSERT_TRUE(store->Append("b", t0 + milliseconds(100)));
  ASSERT_TRUE(store->SyncDeadline());
  // The second append, at 100 ms, must not push the deadline to 600 ms; otherwise a steady stream
  // of appends could put off syncing forever.
  EXPECT_EQ(*store->SyncDeadline(), t0 + milliseconds(500)) << "from the first unsynced append";
  EXPECT_EQ(store->StatsRef()->oldest_unix_ms.load(), 1'700'000'000'000);

  // Success here means only that nothing failed: at 499 ms no sync happens and the deadline stays,
  // at exactly 500 ms it is due and the deadline is cleared.
  ASSERT_TRUE(store->SyncIfDue(t0 + milliseconds(499)));
  EXPECT_TRUE(store->SyncDeadline()) << "not due yet";
  ASSERT_TRUE(store->SyncIfDue(t0 + milliseconds(500)));
  EXPECT_FALSE(store->SyncDeadline());

  std::string body;
  store->Ack(*store->Peek(body));
  // With "a" gone the oldest is "b", stamped 5 s later, hence 5000 ms more than before.
  EXPECT_EQ(store->StatsRef()->oldest_unix_ms.load(), 1'700'000'005'000);
}

TEST(Store, ADirectoryThatCannotBeMadeIsAnErrorNamingIt) {
  TempDir tmp;
  std::ofstream(tmp.Path() / "file") << "x";
  auto store = Store::Open((tmp.Path() / "file" / "outbox").string());
  ASSERT_FALSE(store);
  EXPECT_THAT(store.error().Text(), ::testing::HasSubstr("file/outbox"));
  EXPECT_FALSE(Store::Open((tmp.Path() / "file").string())) << "a file, not a directory";
}

TEST(Store, AFullDiskFailsTheAppendAndLeavesNoPartialRecord) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "o";
  FullDisk disk;
  {
    auto store = OpenOrDie(dir, {.files = &disk});
    ASSERT_TRUE(store->Append(Doc(0), steady_clock::now()));
    // Less than the 100-byte document needs, so the append runs out of space partway and leaves
    // bytes that have to be cut off again.
    disk.budget = 50;
    auto failed = store->Append(Doc(1), steady_clock::now());
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().Text(), ::testing::HasSubstr("No space left"));
    EXPECT_EQ(store->Documents(), 1U);
    EXPECT_EQ(store->Bytes(), DiskBytes(dir)) << "cut back to the last whole record";
    disk.budget = UINT64_MAX;  // space freed
    ASSERT_TRUE(store->Append(Doc(2), steady_clock::now()));
  }
  // Reopened on the real file system: had part of Doc(1) stayed between the two whole records, it
  // would show up as damage.
  auto store = OpenOrDie(dir);
  EXPECT_EQ(Drain(*store), (std::vector<std::string>{Doc(0), Doc(2)}));
  EXPECT_EQ(store->StatsRef()->dropped_corrupt.load(), 0U) << "the torn write was cut off";
}

TEST(Store, OneStorePerDirectoryAndTheRefusalNamesTheDirectoryAndTheHolder) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "o";
  {
    auto first = OpenOrDie(dir);
    ASSERT_TRUE(first->Append("a", steady_clock::now()));
    // Both stores are in one process, so the lock has to hold within a process too, and the pid in
    // the message is the test's own.
    auto second = Store::Open(dir.string());
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().Is(kErrLocked)) << second.error().Text();
    EXPECT_THAT(second.error().Text(),
                ::testing::AllOf(::testing::HasSubstr("outbox directory " + dir.string()),
                                 ::testing::HasSubstr("(pid " + std::to_string(::getpid()) + ")")));
    EXPECT_EQ(first->Documents(), 1U) << "the refused store touched nothing";
  }
  auto again = OpenOrDie(dir);
  EXPECT_EQ(Drain(*again), std::vector<std::string>{"a"}) << "closing let go of the lock";
  for (const char* name : {"lock", "cursor", "0000000000000001.seg", "00000000000000ff.seg"}) {
    EXPECT_TRUE(IsStoreFileName(name)) << name;
  }
  // Near misses: a suffix after a known name, too few digits, a letter that is not hex, a foreign
  // file and a segment without a number.
  for (const char* name : {"lock.bak", "1.seg", "000000000000000g.seg", "passwd", ".seg"}) {
    EXPECT_FALSE(IsStoreFileName(name)) << name;
  }
}

TEST(Store, ADirectoryRemovedUnderTheStoreIsReported) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "o";
  auto store = OpenOrDie(dir);
  ASSERT_TRUE(store->Append("a", steady_clock::now()));
  ASSERT_TRUE(store->Check());
  fs::remove_all(dir);
  // On POSIX an open file stays writable after its name is removed, so appending cannot notice the
  // loss; Check and Sync have to.
  ASSERT_TRUE(store->Append("b", steady_clock::now())) << "the open segment takes it still";
  EXPECT_FALSE(store->Check());
  auto synced = store->Sync();
  ASSERT_FALSE(synced);
  EXPECT_THAT(synced.error().Text(), ::testing::HasSubstr(dir.string() + " was removed"));
  EXPECT_FALSE(fs::exists(dir)) << "nothing written into a directory made anew by others";
}

// The age of the oldest document across steps of the wall clock: documents kept in this run age
// with the monotonic clock; the stamp counts only for documents of an earlier run.
struct AgeCase {
  const char* name;
  std::chrono::seconds step;  // of the wall clock after the first document was kept
};

void PrintTo(const AgeCase& c, std::ostream* os) { *os << c.name; }

class OldestAge : public ::testing::TestWithParam<AgeCase> {};

// Moves the wall clock by the case's step between two appends while the monotonic time passed in
// advances by one second. Ages within the run must ignore the step; after reopening, only the
// stamp is left to go by.
TEST_P(OldestAge, FollowsTheMonotonicClockForThisRunAndTheStampForEarlierOnes) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  TempDir tmp;
  const fs::path dir = tmp.Path() / "o";
  system_clock::time_point wall{seconds(1'700'000'000)};
  const steady_clock::time_point t0{seconds(5000)};
  // Shared ownership keeps the statistics usable beyond the store, and `at` reads whichever object
  // this currently points to.
  std::shared_ptr<Stats> stats;
  const auto at = [&](seconds since_t0) { return OldestAgeSeconds(*stats, t0 + since_t0, wall); };
  {
    auto store = OpenOrDie(dir, {.wall_clock = [&] { return wall; }});
    stats = store->StatsRef();
    EXPECT_EQ(at(seconds(0)), 0) << "nothing kept";
    ASSERT_TRUE(store->Append("a", t0));
    wall += GetParam().step + seconds(1);
    ASSERT_TRUE(store->Append("b", t0 + seconds(1)));
    wall += seconds(9);
    EXPECT_DOUBLE_EQ(at(seconds(10)), 10);
    std::string body;
    store->Ack(*store->Peek(body));
    // "b" was kept at t0 + 1 s, so at t0 + 10 s it is 9 s old, whatever the step did to its stamp.
    EXPECT_DOUBLE_EQ(at(seconds(10)), 9) << "the next one, kept a second later";
    ASSERT_TRUE(store->Sync());
  }
  // The next run knows only the stamp: "b" was stamped at step + 1 s after the start.
  auto store = OpenOrDie(dir, {.wall_clock = [&] { return wall; }});
  stats = store->StatsRef();
  // The stamp is start + step + 1 s and the wall clock now shows start + step + 10 s; the step
  // cancels out and 9 s remain.
  EXPECT_DOUBLE_EQ(at(seconds(0)), 9) << "the wall clock's age";
  wall -= seconds(3600);
  // The clock is now 3591 s behind the stamp, which must read as 0.
  EXPECT_EQ(at(seconds(0)), 0) << "a stamp ahead of the clock is no negative age";
}

// Going back two seconds is the subtle case: with the one second that passes, "b" is stamped a
// second before "a" although it was kept after it.
INSTANTIATE_TEST_SUITE_P(WallClockSteps, OldestAge,
                         ::testing::Values(AgeCase{"None", std::chrono::seconds(0)},
                                           AgeCase{"BackAYear", -std::chrono::seconds(31'536'000)},
                                           AgeCase{"AheadAYear", std::chrono::seconds(31'536'000)},
                                           AgeCase{"BackTwoSeconds", -std::chrono::seconds(2)}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
}  // namespace korvane::outbox
