/*
 * Records requests on a server thread while the test waits for them or copies the list. The
 * handler and the readers share received_ under mu_, and cv_ wakes WaitFor after each addition.
 * Status and delay are atomics, so a test can change them between requests without the lock.
 */
#include "support/put_recorder.hpp"

#include <regex>
#include <thread>

#include "support/time_scale.hpp"

namespace korvane::testsupport {

PutRecorder::PutRecorder(int status) : status_(status) {
  auto started = http::StartServer(wg_, "127.0.0.1", 0, [this](http::Request& req) {
    if (const int d = delay_ms_.load(); d > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(d));
    // Read once, so the recorded status matches the one sent even if SetStatus runs meanwhile.
    const int answer = status_.load();
    {
      std::lock_guard lock(mu_);
      received_.push_back({req.method, req.path,
                           std::string(req.headers.Get("Content-Type").value_or("")), req.body,
                           answer});
    }
    cv_.notify_all();
    return http::Response{answer, {}, {}};
  });
  server_ = std::move(started.value());  // a loopback port of its own: cannot be taken
}

PutRecorder::~PutRecorder() {
  // The handler captures this, so the server is stopped before the members go.
  server_->Shutdown();
  wg_.Wait();
}

std::string PutRecorder::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

bool PutRecorder::WaitFor(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, Scaled(timeout), [&] { return received_.size() >= n; });
}

std::vector<PutRecorder::Received> PutRecorder::AllReceived() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::string WithoutTimestamps(const std::string& text) {
  // Exactly three fraction digits are required: "2025-05-09T11:11:01Z" stays as it is.
  static const std::regex kTs(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
  return std::regex_replace(text, kTs, "TS");
}

}  // namespace korvane::testsupport
