#pragma once

// Which connections a server holds. It counts them against the limit, knows what each waits on,
// and chooses the one that makes room for a newcomer: the connection that has waited on its peer
// longest (idle, still sending its request, or not reading its answer), those that have had an
// answer before those still waiting for their first; never one whose handler runs. It also
// counts the requests in progress, which shutdown waits for.
//
//   auto decision = connections.Admit();  // for a connection just accepted
//   if (decision.evict) decision.evict->Evict();
// Thread-safety: every method may be called from any thread; one lock guards the counts and the
// `shared` fields of every session.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace korvane::http::detail {

class Session;

class Admission {
 public:
  explicit Admission(std::size_t max_connections) : max_connections_(max_connections) {}
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  std::size_t MaxConnections() const noexcept { return max_connections_; }
  bool ShuttingDown() const noexcept { return shutting_down_.load(std::memory_order_acquire); }

  // Counts a session among those held; false (and nothing counted) once shutdown has begun.
  bool Register(Session& session);
  void Unregister(Session& session);
  // The connection no longer counts against the limit.
  void ConnectionClosed(Session& session);
  // The connection waits on its peer from now on (for the bytes of a request).
  void Waiting(Session& session);
  // A request was read and its handler is about to run; false when the connection was chosen to
  // make room for a new one, which then closes without answering.
  bool BeginAnswer(Session& session);
  // The answer is being written and the peer took bytes of it just now (or writing begins).
  void WriteProgress(Session& session);
  void EndAnswer(Session& session);

  // What to do with a connection just accepted.
  struct Decision {
    bool refuse = false;             // close it: shutting down, or every held one is answering
    std::shared_ptr<Session> evict;  // to close first to make room; no longer counted
  };
  Decision Admit();

  // Refuses every connection from now on; returns the sessions still alive.
  std::vector<std::shared_ptr<Session>> BeginShutdown();
  // Waits until no request is in progress or `deadline` passes; returns those still in progress.
  int WaitForAnswers(std::chrono::steady_clock::time_point deadline);

 private:
  void MarkClosedLocked(Session& session);

  const std::size_t max_connections_;
  mutable std::mutex mu_;  // guards what follows and the sessions' shared fields
  std::condition_variable cv_;
  std::vector<Session*> sessions_;          // registered, open or closing
  std::size_t open_ = 0;                    // registered sessions not yet closed
  int active_ = 0;                          // requests read and not yet answered
  std::atomic<bool> shutting_down_{false};  // set under the lock, read without it
};

}  // namespace korvane::http::detail
