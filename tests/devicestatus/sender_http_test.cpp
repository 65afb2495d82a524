#include "devicestatus/sender_http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/testing.hpp"
#include "common/wait_group.hpp"
#include "common/worker_thread.hpp"
#include "devicestatus/testing.hpp"
#include "http/server.hpp"
#include "logging/testing.hpp"
#include "support/loopback.hpp"

namespace korvane::devicestatus {
namespace {

using namespace std::chrono_literals;
using logging::Level;
using SteadyClock = std::chrono::steady_clock;

// The receiving endpoint: a real HTTP server on 127.0.0.1 that records every request and answers
// with the chosen status, or holds requests until released.
class StatusSink {
 public:
  struct Seen {
    std::string method;
    std::string path;
    std::string content_type;
    std::string authorization;
    std::string body;
    std::string remote;
  };

  explicit StatusSink(int port = 0, int threads = 2) {
    http::ServerOptions options;
    options.threads = threads;
    options.shutdown_timeout = 5s;
    auto started = http::StartServer(
        wg_, "127.0.0.1", port, [this](http::Request& req) { return Serve(req); }, options);
    if (started) server_ = std::move(*started);
  }
  ~StatusSink() { Stop(); }

  void Stop() {
    Release();
    if (!server_) return;
    server_->Shutdown();
    server_.reset();
    wg_.Wait();
  }

  std::uint16_t Port() const { return server_ ? server_->Port() : 0; }
  std::string URL(std::string_view userinfo = "") const {
    return fmt::format("http://{}127.0.0.1:{}/api/status", userinfo, Port());
  }

  void Answer(int status) {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Waits until `n` requests have arrived.
  bool WaitArrived(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return seen_.size() >= n; });
  }

  std::vector<Seen> AllSeen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Distinct TCP connections the requests came over.
  std::size_t Connections() const {
    std::lock_guard lock(mu_);
    std::set<std::string> remotes;
    for (const auto& s : seen_) remotes.insert(s.remote);
    return remotes.size();
  }

 private:
  http::Response Serve(http::Request& req) {
    std::unique_lock lock(mu_);
    seen_.push_back(
        {req.method, req.path, std::string(req.headers.Get("Content-Type").value_or("")),
         std::string(req.headers.Get("Authorization").value_or("")), req.body, req.remote_address});
    cv_.notify_all();
    // Held requests are answered when released, at the latest after 5 s.
    cv_.wait_for(lock, 5s, [&] { return !held_; });
    http::Response res;
    res.status = status_;
    return res;
  }

  WaitGroup wg_;
  std::shared_ptr<http::Server> server_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int status_ = 204;
  bool held_ = false;
  std::vector<Seen> seen_;
};

using testsupport::RefusingPort;

DeviceStatus Document(int n = 1) {
  DeviceStatus status = NewDHSStatus("94801234567", "2025-05-09T11:11:01.123Z", true, 2);
  AddProperty(status, "ETH_EMS_Coach_number", std::to_string(n));
  AddProperty(status, "ETH_EMS_Note", "<a&b>");
  return status;
}

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override { chainmonitoring::ResetForTesting(); }
  void TearDown() override { chainmonitoring::ResetForTesting(); }

  std::unique_ptr<HTTPStatusSender> Sender(std::string endpoint,
                                           std::chrono::milliseconds timeout = 1s) {
    auto created = HTTPStatusSender::Create(std::move(endpoint), {.request_timeout = timeout});
    EXPECT_TRUE(created.has_value());
    return created ? std::move(*created) : nullptr;
  }

  std::size_t Count(Level level, std::string_view message) const {
    const auto records = logs_.Records();
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](auto& r) {
      return r.level == level && r.message == message;
    }));
  }
  std::vector<logging::LogCapture::Record> At(Level level) const {
    std::vector<logging::LogCapture::Record> found;
    for (auto& r : logs_.Records()) {
      if (r.level == level) found.push_back(r);
    }
    return found;
  }
  static std::uint64_t HistogramCount(std::string_view title) {
    return chainmonitoring::Histogram(title)->GetCount();
  }

  logging::LogCapture logs_{Level::kTrace};
};

TEST_F(SenderTest, PutsTheCompactJSONDocument) {
  StatusSink sink;
  auto s = Sender(sink.URL());
  s->Send(ToJSON(Document(7)));
  const auto seen = sink.AllSeen();
  ASSERT_EQ(seen.size(), 1u);
  const auto& req = seen[0];
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.path, "/api/status");
  EXPECT_EQ(req.content_type, "application/json");
  EXPECT_EQ(req.body, ToJSON(Document(7)));
  EXPECT_NE(req.body.find("\\u003ca\\u0026b\\u003e"), std::string::npos);
  EXPECT_TRUE(
      logs_.Contains(Level::kDebug, "Message sent to " + sink.URL() + ", response code 204"));
  EXPECT_TRUE(At(Level::kWarning).empty());
  EXPECT_TRUE(At(Level::kError).empty());
}

TEST_F(SenderTest, OnlyTwoHundredAndTwoHundredFourAreAccepted) {
  StatusSink sink;
  auto s = Sender(sink.URL());
  struct Answer {
    int status;
    bool warned;
    const char* trace_error;  // empty when the trace records the send
  };
  const Answer cases[] = {
      {200, false, ""}, {204, false, ""}, {201, true, ""},
      {404, true, ""},  {500, true, ""},  {302, true, "not interested in response code 302"},
  };
  for (const auto& c : cases) {
    sink.Answer(c.status);
    const std::size_t before = sink.AllSeen().size();
    s->Send(ToJSON(Document()));
    EXPECT_EQ(sink.AllSeen().size(), before + 1) << "sent once, never again: " << c.status;
    const std::string warning =
        fmt::format("Receiver didn't accept our message, response {}", c.status);
    EXPECT_EQ(Count(Level::kWarning, warning), c.warned ? 1u : 0u) << c.status;
    EXPECT_EQ(Count(Level::kDebug,
                    fmt::format("Message sent to {}, response code {}", sink.URL(), c.status)),
              1u);
    EXPECT_EQ(s->ErrorCounter(), 0);
  }
  const auto trace_failures = [&] {
    std::vector<std::string> errors;
    for (const auto& r : At(Level::kDebug)) {
      if (r.message == "Cannot end HTTP client trace for request to " + sink.URL()) {
        errors.push_back(r.FieldValue("error").value_or(""));
      }
    }
    return errors;
  }();
  EXPECT_EQ(trace_failures, std::vector<std::string>{"not interested in response code 302"});
  EXPECT_TRUE(At(Level::kError).empty());
  // Every answered send was timed by its status class; 302 is not recorded.
  EXPECT_EQ(HistogramCount("ToKAVU_Korvane_2xx"), 3u);
  EXPECT_EQ(HistogramCount("ToKAVU_Korvane_4xx"), 1u);
  EXPECT_EQ(HistogramCount("ToKAVU_Korvane_5xx"), 1u);
}

TEST_F(SenderTest, SendJSONTellsWhatCameOfTheSendAndGivesTheBufferBack) {
  StatusSink sink;
  auto s = Sender(sink.URL());
  std::string json = ToJSON(Document(3));
  const std::string original = json;
  for (int status : {204, 503, 400}) {
    sink.Answer(status);
    const SendOutcome outcome = s->SendJSON(json);
    EXPECT_EQ(outcome.kind, SendOutcome::Kind::kAnswered) << status;
    EXPECT_EQ(outcome.status, status);
    EXPECT_EQ(json, original) << "the document comes back for a retry";
  }
  EXPECT_EQ(sink.AllSeen().back().body, original);

  RefusingPort down;
  auto refused = Sender(down.URL());
  EXPECT_EQ(refused->SendJSON(json).kind, SendOutcome::Kind::kNoResponse);
  EXPECT_EQ(refused->ErrorCounter(), 1) << "logged and counted as every failed send";
  EXPECT_EQ(Sender("http://127.0.0.1:1/%zz")->SendJSON(json).kind, SendOutcome::Kind::kNotSent);
}

// An endpoint that refuses every document would write one warning per document.
TEST_F(SenderTest, RefusalsAreWarnedTheFirstFewTimesThenSummarised) {
  StatusSink sink;
  auto s = Sender(sink.URL());
  sink.Answer(500);
  constexpr int kDocuments = 40;
  for (int i = 0; i < kDocuments; ++i) s->Send(ToJSON(Document(i)));
  EXPECT_EQ(sink.AllSeen().size(), std::size_t{kDocuments}) << "each sent once";
  EXPECT_EQ(HistogramCount("ToKAVU_Korvane_5xx"), std::uint64_t{kDocuments});
  EXPECT_EQ(Count(Level::kWarning, "Receiver didn't accept our message, response 500"), 5u);
  EXPECT_EQ(Count(Level::kDebug, fmt::format("Message sent to {}, response code 500", sink.URL())),
            std::size_t{kDocuments})
      << "the debug line is not throttled";
  EXPECT_EQ(s->ErrorCounter(), 0);

  // An accepted document before the minute is over reports nothing yet; the end of the sender
  // reports what was held back.
  sink.Answer(204);
  s->Send(ToJSON(Document()));
  EXPECT_EQ(At(Level::kWarning).size(), 5u);
  s.reset();
  const auto warnings = At(Level::kWarning);
  ASSERT_EQ(warnings.size(), 6u);
  EXPECT_TRUE(warnings.back().message.starts_with(
      "suppressed 35 repeats of \"Receiver didn't accept our message\" in the last "))
      << warnings.back().message;
  EXPECT_EQ(warnings.back().FieldValue("suppressed"), "35");
}

TEST_F(SenderTest, KeepsOneConnectionForManyDocuments) {
  StatusSink sink;
  auto s = Sender(sink.URL());
  for (int i = 0; i < 5; ++i) s->Send(ToJSON(Document(i)));
  ASSERT_EQ(sink.AllSeen().size(), 5u);
  EXPECT_EQ(sink.Connections(), 1u);
  EXPECT_EQ(HistogramCount("ToKAVU_Korvane_2xx"), 5u);
}

TEST_F(SenderTest, FailureLoggingStopsAfterSixAndResumesAfterAResponse) {
  RefusingPort down;
  const std::string failed = "Failed to send content to " + down.URL();
  const std::string too_many =
      "Too many attempts to send content to " + down.URL() + ", logging is stopped";
  auto s = Sender(down.URL());
  const int expected_counter[] = {1, 2, 3, 4, 5, 6, 6, 6};
  for (int i = 0; i < 8; ++i) {
    s->Send(ToJSON(Document(i)));
    EXPECT_EQ(s->ErrorCounter(), expected_counter[i]) << "after send " << i + 1;
  }
  EXPECT_EQ(Count(Level::kError, failed), 5u);
  EXPECT_EQ(Count(Level::kError, too_many), 1u);
  EXPECT_EQ(At(Level::kError).size(), 6u);
  for (const auto& r : At(Level::kError)) {
    EXPECT_NE(r.FieldValue("error").value_or("").find(down.URL()), std::string::npos);
  }
  // A failed send is not timed.
  EXPECT_EQ(HistogramCount("ToKAVU_Korvane_2xx"), 0u);

  // The endpoint comes up on the same port: one response resets the counter.
  const std::uint16_t port = down.Port();
  down.Close();
  {
    StatusSink sink(port);
    ASSERT_EQ(sink.Port(), port);
    sink.Answer(500);
    s->Send(ToJSON(Document()));
    EXPECT_EQ(s->ErrorCounter(), 0);
    EXPECT_EQ(sink.AllSeen().size(), 1u);
  }
  s->Send(ToJSON(Document()));  // down again: logged again
  EXPECT_EQ(Count(Level::kError, failed), 6u);
  EXPECT_EQ(s->ErrorCounter(), 1);
}

TEST_F(SenderTest, SlowEndpointCostsOneRequestLimitPerDocument) {
  StatusSink sink(0, 4);
  sink.Hold();
  constexpr auto kLimit = 200ms;
  auto s = Sender(sink.URL(), kLimit);
  for (int i = 0; i < 3; ++i) {
    const auto start = SteadyClock::now();
    s->Send(ToJSON(Document(i)));
    const auto took = SteadyClock::now() - start;
    EXPECT_GE(took, kLimit);
    EXPECT_LT(took, kLimit + 700ms);
  }
  sink.Release();
  EXPECT_EQ(Count(Level::kError, "Failed to send content to " + sink.URL()), 3u);
  EXPECT_EQ(sink.AllSeen().size(), 3u);
}

TEST_F(SenderTest, CredentialsNeverAppearInLogLines) {
  RefusingPort down;
  StatusSink sink;
  auto up = Sender(sink.URL("korvane:s3cret@"));
  auto refused = Sender(down.URL("korvane:s3cret@"));
  auto invalid = Sender("http://korvane:s3cret@host/%zz");
  up->Send(ToJSON(Document()));
  refused->Send(ToJSON(Document()));
  invalid->Send(ToJSON(Document()));

  // The credentials still reach the endpoint.
  ASSERT_EQ(sink.AllSeen().size(), 1u);
  EXPECT_EQ(sink.AllSeen()[0].authorization, "Basic a29ydmFuZTpzM2NyZXQ=");
  EXPECT_TRUE(logs_.Contains(
      Level::kDebug, "Message sent to " + sink.URL("korvane:xxxxx@") + ", response code 204"));
  EXPECT_TRUE(
      logs_.Contains(Level::kError, "Failed to send content to " + down.URL("korvane:xxxxx@")));
  const auto records = logs_.Records();
  const auto invalid_record = std::find_if(records.begin(), records.end(), [](auto& r) {
    return r.message == "Failed to create HTTP PUT request";
  });
  ASSERT_NE(invalid_record, records.end());
  EXPECT_EQ(invalid_record->FieldValue("error"),
            R"(parse "http://korvane:xxxxx@host/%zz": invalid URL escape "%zz")");
  for (const auto& r : records) {
    EXPECT_EQ(r.message.find("s3cret"), std::string::npos) << r.message;
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find("s3cret"), std::string::npos) << f.value;
  }
  EXPECT_NE(std::find_if(records.begin(), records.end(),
                         [&](auto& r) {
                           return r.FieldValue("error").value_or("").find(
                                      down.URL("korvane:xxxxx@")) != std::string::npos;
                         }),
            records.end());
}

TEST_F(SenderTest, UnbuildableEndpointNeverSendsNorCounts) {
  auto s = Sender("http://127.0.0.1:1/%zz");
  for (int i = 0; i < 7; ++i) s->Send(ToJSON(Document(i)));
  // Every document fails the same way: the first five are logged, the rest summarised when the
  // sender ends.
  EXPECT_EQ(Count(Level::kError, "Failed to create HTTP PUT request"), 5u);
  EXPECT_EQ(At(Level::kError).size(), 5u);
  EXPECT_EQ(s->ErrorCounter(), 0);
  s.reset();
  const auto errors = At(Level::kError);
  ASSERT_EQ(errors.size(), 6u);
  EXPECT_TRUE(errors.back().message.starts_with(
      "suppressed 2 repeats of \"Failed to create HTTP PUT request\" in the last "))
      << errors.back().message;
}

TEST_F(SenderTest, EndpointWithoutHTTPSchemeOrHostFailsWithoutResponse) {
  StatusSink sink;  // listening, so a guessed scheme would reach it
  const std::string port = std::to_string(sink.Port());
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(PUT "": unsupported protocol scheme "")"},
      {"127.0.0.1/api/status", R"(PUT "127.0.0.1/api/status": unsupported protocol scheme "")"},
      {"localhost:" + port + "/api/status",
       "PUT \"localhost:" + port + "/api/status\": unsupported protocol scheme \"localhost\""},
      {"ftp://127.0.0.1:" + port + "/x",
       "PUT \"ftp://127.0.0.1:" + port + "/x\": unsupported protocol scheme \"ftp\""},
      {"http:/api/status", R"(PUT "http:/api/status": http: no Host in request URL)"},
  };
  for (const auto& [endpoint, error] : cases) {
    auto s = Sender(endpoint);
    s->Send(ToJSON(Document()));
    EXPECT_EQ(s->ErrorCounter(), 1) << endpoint;
    const auto errors = At(Level::kError);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().message, "Failed to send content to " + endpoint);
    EXPECT_EQ(errors.back().FieldValue("error"), error);
  }
  EXPECT_TRUE(sink.AllSeen().empty());
}

TEST_F(SenderTest, ShutdownLetsTheRequestInFlightFinishAndDropsTheQueue) {
  StatusSink sink;
  sink.Hold();
  DeviceStatusQueue queue(kDeviceStatusQueueCapacity);
  std::stop_source stop;
  WaitGroup wg;
  WorkerThread sender;
  sender.Start(wg, [&](std::stop_token) {
    SenderHTTP(stop.get_token(), sink.URL(), queue, {.request_timeout = 5s});
  });

  std::stop_source producer;
  ASSERT_TRUE(queue.Push(ToJSON(Document(1)), producer.get_token()));
  ASSERT_TRUE(sink.WaitArrived(1));
  ASSERT_TRUE(queue.Push(ToJSON(Document(2)), producer.get_token()));
  stop.request_stop();
  sink.Release();
  wg.Wait();

  EXPECT_EQ(sink.AllSeen().size(), 1u);
  const auto records = logs_.Records();
  const auto sent = std::find_if(records.begin(), records.end(), [&](auto& r) {
    return r.message == "Message sent to " + sink.URL() + ", response code 204";
  });
  const auto shutdown = std::find_if(records.begin(), records.end(), [](auto& r) {
    return r.level == Level::kInfo && r.message == "Shutting down sender";
  });
  ASSERT_NE(sent, records.end());
  ASSERT_NE(shutdown, records.end());
  EXPECT_LT(sent, shutdown);
  EXPECT_TRUE(At(Level::kError).empty());
  EXPECT_EQ(HistogramCount("ToKAVU_Korvane_2xx"), 1u);
}

TEST_F(SenderTest, WorkerSendsQueuedDocumentsInOrderUntilStopped) {
  StatusSink sink;
  DeviceStatusQueue queue(kDeviceStatusQueueCapacity);
  std::stop_source stop;
  WaitGroup wg;
  WorkerThread sender;
  sender.Start(wg, [&](std::stop_token) { SenderHTTP(stop.get_token(), sink.URL(), queue); });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Push(ToJSON(Document(i)), stop.get_token()));
  ASSERT_TRUE(sink.WaitArrived(3));
  stop.request_stop();
  wg.Wait();
  const auto seen = sink.AllSeen();
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i].body, ToJSON(Document(i)));
  EXPECT_EQ(Count(Level::kInfo, "Shutting down sender"), 1u);
}

}  // namespace
}  // namespace korvane::devicestatus
