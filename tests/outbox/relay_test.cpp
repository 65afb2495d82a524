/*
 * Runs a relay against an endpoint held in memory and a temporary directory, and checks that
 * documents arrive in order, go to disk during an outage and are counted when lost. A test pushes
 * documents through Running, whose relay hands them to FakeEndpoint; the test switches the
 * endpoint's mode, waits for a number of attempts or deliveries, and compares the outcome with the
 * relay's statistics and the files left behind. The waits only establish "at least", so several
 * tests stop the relay before comparing exact totals. The endpoint is declared before the relay
 * that calls it, and so outlives it.
 */
#include "outbox/relay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outbox/full_disk.hpp"
#include "support/disk_usage.hpp"
#include "support/process.hpp"

namespace korvane::outbox {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testsupport::DiskBytes;
using testsupport::TempDir;

TEST(ClassifyHTTP, RetriesWhatMayNotHaveArrivedAndRefusesTheRest) {
  // No status at all stands for no response, so the document may not have arrived.
  EXPECT_EQ(ClassifyHTTP(std::nullopt), Delivery::kRetry);
  for (int code : {200, 201, 204, 299}) EXPECT_EQ(ClassifyHTTP(code), Delivery::kDelivered) << code;
  // 408 and 429 are the two 4xx codes here that are worth another try; the other 4xx codes below
  // are final, as are codes outside the usual classes such as 600.
  for (int code : {408, 429, 500, 502, 503, 599})
    EXPECT_EQ(ClassifyHTTP(code), Delivery::kRetry) << code;
  for (int code : {100, 301, 400, 401, 404, 409, 413, 600}) {
    EXPECT_EQ(ClassifyHTTP(code), Delivery::kRefused) << code;
  }
}

// An endpoint whose answer the test sets: up, down (no response) or hanging until released.
class FakeEndpoint {
 public:
  enum class Mode { kUp, kDown, kHang };

  Delivery Deliver(std::string& body) {
    std::unique_lock lock(mu_);
    // Recorded before the wait, so that WaitAttempts can see a send that is still hanging.
    attempts_.push_back(body);
    cv_.notify_all();
    // The wait gives up the mutex, which lets the test call Set or read the counts while a send
    // hangs. The mode is looked at again afterwards, so a hung send ends according to the mode
    // that released it.
    cv_.wait(lock, [&] { return mode_ != Mode::kHang; });
    if (refuse_ == body) return Delivery::kRefused;
    if (mode_ == Mode::kDown) return Delivery::kRetry;
    delivered_.push_back(body);
    cv_.notify_all();
    return Delivery::kDelivered;
  }
  DeliverFn Fn() {
    // Holds a bare pointer to the endpoint, which must therefore stay alive until the relay has
    // stopped.
    return [this](std::string& body) { return Deliver(body); };
  }

  void Set(Mode mode) {
    std::lock_guard lock(mu_);
    mode_ = mode;
    cv_.notify_all();
  }
  void Refuse(std::string body) {
    std::lock_guard lock(mu_);
    refuse_ = std::move(body);
  }
  // Counts from the endpoint's construction, not from the call: after 5 deliveries, waiting for 65
  // more means passing 70. Returns false on timeout.
  bool WaitDelivered(std::size_t n, milliseconds timeout = milliseconds(10000)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return delivered_.size() >= n; });
  }
  bool WaitAttempts(std::size_t n, milliseconds timeout = milliseconds(10000)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return attempts_.size() >= n; });
  }
  std::vector<std::string> Delivered() {
    std::lock_guard lock(mu_);
    return delivered_;
  }
  std::vector<std::string> Attempts() {
    std::lock_guard lock(mu_);
    return attempts_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Mode mode_ = Mode::kUp;
  std::string refuse_;
  std::vector<std::string> attempts_;
  std::vector<std::string> delivered_;
};

// The range is half open: Docs(5, 7) gives {"n":5} and {"n":6}, so Docs(0, 5) and Docs(5, 60) join
// without a gap or a duplicate.
std::vector<std::string> Docs(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back("{\"n\":" + std::to_string(i) + "}");
  return out;
}

// Short intervals keep retries and reopening within the tests' waits, and room for only 4
// documents in memory makes a small backlog reach the disk.
RelayOptions FastOptions(const fs::path& dir) {
  return {.directory = dir.string(),
          .sync_interval = milliseconds(50),
          .backoff_initial = milliseconds(20),
          .backoff_max = milliseconds(80),
          .reopen_interval = milliseconds(50),
          .memory_documents = 4};
}

// A relay as the service runs it, its documents taken on the test's thread as on a producer's,
// stopped at the end of the test.
struct Running {
  // The result of Open is ignored on purpose of the test with an unusable directory, in which the
  // relay has to run all the same. The stop source and wait group are declared before the relay,
  // so they exist by the time Start uses them.
  explicit Running(RelayOptions options, DeliverFn deliver) : relay(std::move(options), deliver) {
    (void)relay.Open();
    relay.Start(stop.get_token(), wg);
  }
  ~Running() { Stop(); }
  void Push(const std::vector<std::string>& docs) {
    // Take gets a copy it may modify, which leaves the caller's list intact for later comparison.
    // A failed assertion returns from Push only, not from the test that called it.
    for (auto d : docs) ASSERT_TRUE(relay.Take(d, stop.get_token()));
  }
  // Runs twice when a test calls it itself, since the destructor calls it again; the second stop
  // request has no effect.
  void Stop() {
    stop.request_stop();
    wg.Wait();
  }
  std::stop_source stop;
  WaitGroup wg;
  Relay relay;
};

TEST(Relay, AHealthyEndpointGetsEveryDocumentInOrderAndNothingTouchesTheDisk) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "outbox";
  FakeEndpoint endpoint;
  Running r(FastOptions(dir), endpoint.Fn());
  const auto docs = Docs(0, 200);
  r.Push(docs);
  ASSERT_TRUE(endpoint.WaitDelivered(docs.size()));
  EXPECT_EQ(endpoint.Delivered(), docs);
  EXPECT_EQ(endpoint.Attempts().size(), docs.size()) << "each sent once";
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(DiskBytes(dir), 0U);
  EXPECT_EQ(r.relay.StatsRef()->sent.load(), 0U);
}

TEST(Relay, AnOutageKeepsDocumentsAndRecoveryDeliversThemInOrderOnce) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "outbox";
  FakeEndpoint endpoint;
  Running r(FastOptions(dir), endpoint.Fn());
  r.Push(Docs(0, 5));
  ASSERT_TRUE(endpoint.WaitDelivered(5));

  endpoint.Set(FakeEndpoint::Mode::kDown);
  r.Push(Docs(5, 60));  // never waits for the endpoint
  // Five attempts belong to the healthy phase, so three more mean the first failed send and at
  // least two retries.
  ASSERT_TRUE(endpoint.WaitAttempts(5 + 3)) << "the oldest kept document is tried again";
  EXPECT_GT(DiskBytes(dir), 0U);
  endpoint.Set(FakeEndpoint::Mode::kUp);
  r.Push(Docs(60, 70));

  ASSERT_TRUE(endpoint.WaitDelivered(70));
  EXPECT_EQ(endpoint.Delivered(), Docs(0, 70));
  // Only the probe was sent more than once: while down, every attempt was the same document.
  const auto attempts = endpoint.Attempts();
  // The last 65 attempts are the successful sends of documents 5 to 69, and the first 5 came
  // before the outage. With 73 attempts in all, indexes 5 to 7 are the failed ones, and each must
  // be document 5.
  for (std::size_t i = 5; i < attempts.size() - 65; ++i) EXPECT_EQ(attempts[i], Docs(5, 6)[0]);
  r.Stop();
  EXPECT_EQ(DiskBytes(dir), 0U) << "delivered documents leave no file";
  EXPECT_EQ(r.relay.StatsRef()->documents.load(), 0U);
  EXPECT_GE(r.relay.StatsRef()->sent.load(), 55U);
}

TEST(Relay, ARefusedDocumentIsSentOnceAndDoesNotBlockTheRest) {
  TempDir tmp;
  FakeEndpoint endpoint;
  endpoint.Refuse(Docs(3, 4)[0]);
  Running r(FastOptions(tmp.Path() / "o"), endpoint.Fn());
  r.Push(Docs(0, 10));
  // Nine, not ten: the refused document is never added to the delivered list, though it does count
  // as an attempt.
  ASSERT_TRUE(endpoint.WaitDelivered(9));
  r.Stop();
  auto expected = Docs(0, 10);
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(endpoint.Delivered(), expected);
  EXPECT_EQ(endpoint.Attempts().size(), 10U);
}

TEST(Relay, AHangingEndpointDoesNotHoldTheQueueBack) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "outbox";
  FakeEndpoint endpoint;
  endpoint.Set(FakeEndpoint::Mode::kHang);
  Running r(FastOptions(dir), endpoint.Fn());
  // Far more than memory holds, while the first send has not returned: every Take completes,
  // because the documents go to disk.
  std::jthread producer([&] { r.Push(Docs(0, 140)); });
  // Joining while the endpoint still hangs is the actual check: a Take that waited for the send
  // would keep the producer from ending.
  producer.join();
  ASSERT_TRUE(endpoint.WaitAttempts(1));
  endpoint.Set(FakeEndpoint::Mode::kUp);
  ASSERT_TRUE(endpoint.WaitDelivered(140));
  EXPECT_EQ(endpoint.Delivered(), Docs(0, 140));
  EXPECT_EQ(endpoint.Attempts().size(), 140U) << "the hung document succeeded: not sent twice";
}

TEST(Relay, StoppingKeepsWhatIsQueuedAndTheNextRunSendsIt) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "outbox";
  {
    FakeEndpoint down;
    down.Set(FakeEndpoint::Mode::kDown);
    Running r(FastOptions(dir), down.Fn());
    r.Push(Docs(0, 30));
    ASSERT_TRUE(down.WaitAttempts(1));
    // The first relay has to end before the second opens the same directory, because a store holds
    // a lock on it.
    r.Stop();
  }
  EXPECT_GT(DiskBytes(dir), 0U);
  FakeEndpoint up;
  Running r(FastOptions(dir), up.Fn());
  r.Push(Docs(30, 35));
  ASSERT_TRUE(up.WaitDelivered(35));
  EXPECT_EQ(up.Delivered(), Docs(0, 35));
}

TEST(Relay, WithoutAUsableDirectoryFailedDocumentsAreDroppedAndCountedAsBefore) {
  TempDir tmp;
  // A regular file in the middle of the path makes creating the directory fail whatever the user's
  // permissions.
  std::ofstream(tmp.Path() / "file") << "x";
  FakeEndpoint endpoint;
  endpoint.Set(FakeEndpoint::Mode::kDown);
  Running r(FastOptions(tmp.Path() / "file" / "outbox"), endpoint.Fn());
  r.Push(Docs(0, 20));
  ASSERT_TRUE(endpoint.WaitAttempts(20));
  r.Stop();
  EXPECT_EQ(endpoint.Attempts(), Docs(0, 20)) << "each tried once, none again";
  EXPECT_EQ(r.relay.StatsRef()->dropped_io.load(), 20U);
}

// How many of the documents were delivered at least once, or counted as dropped: with every
// document accounted for once, the number taken.
std::uint64_t Accounted(const Stats& stats, std::vector<std::string> delivered) {
  std::sort(delivered.begin(), delivered.end());
  // Removes repeats, since a document may be delivered twice. Deliveries of 0, 1 and 1 with one
  // drop give 2 + 1 = 3. A document both delivered and dropped still adds 2, which is how the
  // exact comparisons notice double counting.
  delivered.erase(std::unique(delivered.begin(), delivered.end()), delivered.end());
  return delivered.size() + stats.dropped_io.load() + stats.dropped_cap.load() +
         stats.dropped_corrupt.load();
}

// The size of the segment files in `dir`, which the bytes gauge counts.
std::uint64_t SegmentBytes(const fs::path& dir) {
  std::uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    // Leaves out the lock and cursor files, which the gauge does not include.
    if (e.path().extension() == ".seg") total += e.file_size();
  }
  return total;
}

// Takes each document on a thread of its own, as the receive thread does; false when that did
// not end in time (a producer held back by the disk or the endpoint).
bool TakenWithoutStalling(Running& r, const std::vector<std::string>& docs) {
  auto done = std::async(std::launch::async, [&] {
    for (auto d : docs) (void)r.relay.Take(d, r.stop.get_token());
  });
  // The future from std::async waits for its task when destroyed, so the references the task
  // captured stay valid; a late producer gives false only after it has ended.
  return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

bool Eventually(const std::function<bool()>& condition) {
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(milliseconds(5))) {
    if (condition()) return true;
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return condition();
}

TEST(Relay, AFullDiskNeverHoldsTheProducerBackAndEveryDocumentIsAccountedFor) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "outbox";
  FullDisk disk;
  disk.budget = 2000;  // some 60 documents
  FakeEndpoint endpoint;
  endpoint.Set(FakeEndpoint::Mode::kDown);
  RelayOptions options = FastOptions(dir);
  options.files = &disk;
  options.reopen_interval = milliseconds(100);
  Running r(options, endpoint.Fn());
  const Stats& stats = *r.relay.StatsRef();

  std::uint64_t taken = 300;
  ASSERT_TRUE(TakenWithoutStalling(r, Docs(0, 300))) << "the producer waited on the disk";
  EXPECT_GT(disk.writes_failed.load(), 0);
  EXPECT_GT(stats.dropped_io.load(), 0U) << "what neither disk nor memory holds is counted";
  EXPECT_EQ(stats.bytes.load(), SegmentBytes(dir)) << "the gauge says what is on disk";

  // Space freed: the store takes documents again at its next try.
  disk.budget = UINT64_MAX;
  const std::uint64_t kept_before = stats.documents.load();
  // Each poll offers one more document, as only a new one can show that the store accepts again.
  // The first is number 300, and numbers never repeat, which Accounted relies on because it merges
  // equal documents.
  ASSERT_TRUE(Eventually([&] {
    const int n = static_cast<int>(taken);
    EXPECT_TRUE(TakenWithoutStalling(r, Docs(n, n + 1)));
    ++taken;
    return stats.documents.load() > kept_before;
  })) << "the store is never used again";

  endpoint.Set(FakeEndpoint::Mode::kUp);
  ASSERT_TRUE(Eventually([&] { return Accounted(stats, endpoint.Delivered()) >= taken; }));
  r.Stop();
  // The wait above stops at "at least"; only equality after the stop shows that nothing was
  // counted twice.
  EXPECT_EQ(Accounted(stats, endpoint.Delivered()), taken);
  EXPECT_EQ(stats.documents.load(), 0U);
  EXPECT_EQ(DiskBytes(dir), 0U);
}

TEST(Relay, AVanishedDirectoryIsMadeAgainAndWhatWentWithItIsCountedOnce) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "outbox";
  FakeEndpoint endpoint;
  endpoint.Set(FakeEndpoint::Mode::kDown);
  RelayOptions options = FastOptions(dir);
  options.reopen_interval = std::chrono::hours(1);  // a vanished directory is not waited for
  Running r(options, endpoint.Fn());
  const Stats& stats = *r.relay.StatsRef();

  ASSERT_TRUE(TakenWithoutStalling(r, Docs(0, 30)));
  // All 30 must be in the store before the directory goes, so that the loss to expect below is
  // known.
  ASSERT_TRUE(Eventually([&] { return stats.documents.load() == 30; }));
  fs::remove_all(dir);
  ASSERT_TRUE(TakenWithoutStalling(r, Docs(30, 35)));
  ASSERT_TRUE(Eventually([&] { return fs::is_directory(dir); })) << "never made again";
  // The loss is counted first and the gauges follow once the new directory is open: wait for
  // both, as a scrape in between may see the one before the other.
  ASSERT_TRUE(Eventually([&] {
    return stats.dropped_io.load() >= 30 && stats.documents.load() == 0 &&
           stats.bytes.load() == SegmentBytes(dir);
  })) << "the gauges fall to what is on disk: documents "
      << stats.documents.load() << ", bytes " << stats.bytes.load() << " against "
      << SegmentBytes(dir) << " on disk";

  ASSERT_TRUE(TakenWithoutStalling(r, Docs(35, 50)));
  ASSERT_TRUE(Eventually([&] { return stats.documents.load() > 0; })) << "kept again";
  EXPECT_GT(DiskBytes(dir), 0U);
  endpoint.Set(FakeEndpoint::Mode::kUp);
  ASSERT_TRUE(Eventually([&] { return Accounted(stats, endpoint.Delivered()) >= 50; }));
  r.Stop();
  EXPECT_EQ(Accounted(stats, endpoint.Delivered()), 50U) << "each loss counted once";
  const auto delivered = endpoint.Delivered();
  EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end(), [](const auto& a, const auto& b) {
    // Skips the five characters {"n": and lets stoi stop at the brace, so {"n":12} gives 12.
    // Compared as text, 10 would sort before 9. Equal neighbours pass, so a repeated delivery is
    // allowed here.
    return std::stoi(a.substr(5)) < std::stoi(b.substr(5));
  })) << "what survived arrives in order";
}

}  // namespace
}  // namespace korvane::outbox
