#pragma once

// A local HTTP endpoint for tests that records every request it receives and answers with a
// chosen status, optionally after a delay.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/wait_group.hpp"
#include "http/server.hpp"

namespace korvane::testsupport {

class PutRecorder {
 public:
  struct Received {
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
    int status = 0;  // the answer given
  };

  explicit PutRecorder(int status = 204);
  ~PutRecorder();

  int Port() const { return server_->Port(); }
  std::string URL(const std::string& path = "/api/v1/devicestatus") const;
  void SetStatus(int status) { status_ = status; }
  void SetDelay(std::chrono::milliseconds delay) { delay_ms_ = static_cast<int>(delay.count()); }

  // Waits until at least `n` requests arrived; false on timeout.
  bool WaitFor(std::size_t n, std::chrono::milliseconds timeout) const;
  std::vector<Received> AllReceived() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Received> received_;
  std::atomic<int> status_;
  std::atomic<int> delay_ms_{0};
  WaitGroup wg_;
  std::shared_ptr<http::Server> server_;
};

// The text with every status timestamp ("2025-05-09T11:11:01.123Z") replaced by "TS".
std::string WithoutTimestamps(const std::string& text);

}  // namespace korvane::testsupport
