#include "outbox/relay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/disk_usage.hpp"
#include "support/process.hpp"

namespace korvane::outbox {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testsupport::DiskBytes;
using testsupport::TempDir;

TEST(ClassifyHTTP, RetriesWhatMayNotHaveArrivedAndRefusesTheRest) {
  EXPECT_EQ(ClassifyHTTP(std::nullopt), Delivery::kRetry);
  for (int code : {200, 201, 204, 299}) EXPECT_EQ(ClassifyHTTP(code), Delivery::kDelivered) << code;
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
    attempts_.push_back(body);
    cv_.notify_all();
    cv_.wait(lock, [&] { return mode_ != Mode::kHang; });
    if (refuse_ == body) return Delivery::kRefused;
    if (mode_ == Mode::kDown) return Delivery::kRetry;
    delivered_.push_back(body);
    cv_.notify_all();
    return Delivery::kDelivered;
  }
  DeliverFn Fn() {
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

std::vector<std::string> Docs(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back("{\"n\":" + std::to_string(i) + "}");
  return out;
}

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
  explicit Running(RelayOptions options, DeliverFn deliver) : relay(std::move(options), deliver) {
    (void)relay.Open();
    relay.Start(stop.get_token(), wg);
  }
  ~Running() { Stop(); }
  void Push(const std::vector<std::string>& docs) {
    for (auto d : docs) ASSERT_TRUE(relay.Take(d, stop.get_token()));
  }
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
  ASSERT_TRUE(endpoint.WaitAttempts(5 + 3)) << "the oldest kept document is tried again";
  EXPECT_GT(DiskBytes(dir), 0U);
  endpoint.Set(FakeEndpoint::Mode::kUp);
  r.Push(Docs(60, 70));

  ASSERT_TRUE(endpoint.WaitDelivered(70));
  EXPECT_EQ(endpoint.Delivered(), Docs(0, 70));
  // Only the probe was sent more than once: while down, every attempt was the same document.
  const auto attempts = endpoint.Attempts();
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

}  // namespace
}  // namespace korvane::outbox
